"""scripts/install-deps with a stand-in package manager: one line per step, the
package manager's output kept in the log file it names and shown only when a
step fails."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import TESTS

INSTALL_DEPS = os.path.join(os.path.dirname(TESTS), "scripts", "install-deps")


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tavrin-install-deps-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)

    def fake(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)

    def run_script(self, installed, apt_install_status):
        # The stand-in notes each package it is asked about, so that the counts said can be checked.
        self.queried = os.path.join(self.dir, "queried")
        self.fake("dpkg-query", 'echo "$3" >>%s\n' % self.queried
                  + ("printf 'install ok installed'" if installed else "exit 1"))
        fails = 'echo "E: cannot install" >&2; exit %d' % apt_install_status
        self.fake("apt-get", 'echo "apt-get $1 talks a lot"\n'
                  + ('[ "$1" = install ] && { %s; }\n' % fails if apt_install_status else "") + "exit 0")
        self.fake("sudo", 'exec "$@"')
        env = dict(os.environ, PATH=self.bin + ":" + os.environ["PATH"], TMPDIR=self.dir)
        r = subprocess.run(["bash", INSTALL_DEPS], capture_output=True, text=True, env=env,
                           stdin=subprocess.DEVNULL, timeout=60)
        with open(self.queried) as f:
            self.packages = f.read().split()
        return r

    def log_path(self, out):
        found = re.search(r"\(output in (%s/tavrin-install-deps\.\w+\.log)\)" % re.escape(self.dir), out)
        self.assertTrue(found, out)
        return found.group(1)

    def test_nothing_to_do(self):
        r = self.run_script(installed=True, apt_install_status=0)
        self.assertEqual((r.returncode, r.stderr), (0, ""), r)
        self.assertEqual(r.stdout, "install-deps: checking %d Debian packages\ninstall-deps: all installed\n"
                         % len(self.packages))

    def test_installs_quietly_into_a_named_log(self):
        r = self.run_script(installed=False, apt_install_status=0)
        self.assertEqual((r.returncode, r.stderr), (0, ""), r)
        log = self.log_path(r.stdout)
        lines = r.stdout.splitlines()
        self.assertTrue(self.packages)
        self.assertEqual(lines[0], "install-deps: checking %d Debian packages" % len(self.packages))
        self.assertEqual(lines[1], "install-deps: missing: " + " ".join(self.packages))
        self.assertEqual(lines[2:], ["install-deps: updating the package lists (output in %s)" % log,
                                     "install-deps: installing %d packages (output in %s)" % (len(self.packages), log),
                                     "install-deps: done"])
        with open(log) as f:
            self.assertEqual(f.read(), "apt-get update talks a lot\napt-get install talks a lot\n")

    def test_a_failed_step_shows_the_log(self):
        r = self.run_script(installed=False, apt_install_status=100)
        self.assertEqual(r.returncode, 1, r)
        log = self.log_path(r.stdout)
        self.assertNotIn("talks a lot", r.stdout)
        self.assertEqual(r.stderr, "install-deps: failed while installing %d packages; the package manager said:\n"
                         "apt-get update talks a lot\napt-get install talks a lot\nE: cannot install\n"
                         % len(self.packages))
        self.assertTrue(os.path.exists(log))


if __name__ == "__main__":
    unittest.main()
