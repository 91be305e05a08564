"""tavrin-seal end to end: the files it writes and their modes, what it refuses
and leaves untouched, -check, the password kept out of sight, and tokens that
an independent Fernet implementation and the tools open both ways. Also the
tools' warnings about key and credentials files that others can read."""

import base64
import os
import pty
import pwd
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import termios
import time
import unittest

from cryptography.fernet import Fernet

from harness import ADMIN_PASSWORD, BIN_DIR, Sandbox, ToolCase, sample_fixture
from test_ca import make_test_ca
from keycloak_double import KeycloakDouble

KEY = "etc/omber/.keycloak.key"
CREDS = "etc/omber/.keycloak.conf"
CONF = "etc/tavrin/tavrin-client.conf"
SEALED = ("Sealed the password of admin: key in ./etc/omber/.keycloak.key, "
          "credentials in ./etc/omber/.keycloak.conf\n")
SEAL = os.path.join(BIN_DIR, "tavrin-seal-rooted")
# Another user than the one running the tests, who must not own what the tools trust.
OTHER_UID = 65534


def other_user():
    return pwd.getpwuid(OTHER_UID).pw_name


def runner():
    return pwd.getpwuid(os.geteuid()).pw_name


def owned_by_other(rel):
    return "./%s is owned by %s, run: chown %s ./%s" % (rel, other_user(), runner(), rel)


CONF_WRITABLE = ("./etc/tavrin/tavrin-client.conf is writable by group or others, "
                 "run: chmod go-w ./etc/tavrin/tavrin-client.conf")


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def key_forms(key):
    """Every form of one key that the tools accept."""
    raw = base64.urlsafe_b64decode(key)
    return {"hex": raw.hex(), "upper-case hex": raw.hex().upper(),
            "standard base64": base64.b64encode(raw).decode(), "URL-safe base64": key.decode()}


def can_unshare_mounts():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


class SealCase(unittest.TestCase):
    """A sandbox without etc/omber, and runs of tavrin-seal in it."""

    def setUp(self):
        self.box = Sandbox("tavrin-seal")
        self.addCleanup(self.box.close)
        os.rmdir(self.box.path("etc/omber"))

    def seal(self, *args, password=ADMIN_PASSWORD, input=None):
        r = self.box.run(*args, input=password + "\n" if input is None else input)
        self.assertSecretsHidden(r, password)
        return r

    def assertSecretsHidden(self, r, password):
        secrets = [password] if password else []
        if os.path.isfile(self.box.path(KEY)):
            secrets += self.read(KEY).split()
        if os.path.isfile(self.box.path(CREDS)):
            secrets += [line.split("=", 1)[1] for line in self.read(CREDS).splitlines()
                        if line.startswith("Password=")]
        for s in filter(None, secrets):
            for where, text in (("stdout", r.out), ("stderr", r.err), ("log", r.log)):
                self.assertNotIn(s, text, "secret in " + where)

    def read(self, rel):
        with open(self.box.path(rel)) as f:
            return f.read()

    def snapshot(self):
        """The bytes, mode and inode of both files and the directory's listing."""
        files = {}
        for rel in (KEY, CREDS):
            p = self.box.path(rel)
            if os.path.isfile(p):
                with open(p, "rb") as f:
                    files[rel] = (f.read(), mode(p), os.stat(p).st_ino)
        d = self.box.path("etc/omber")
        return files, sorted(os.listdir(d)) if os.path.isdir(d) else None

    def opened(self, key_text=None):
        """The password the credentials file's token holds, opened by Python's Fernet."""
        key = key_text or self.read(KEY).strip()
        token = re.search(r"^Password=(.*)$", self.read(CREDS), re.M).group(1)
        return Fernet(key).decrypt(token.encode()).decode()


class Sealing(SealCase):
    def test_writes_private_files_that_python_opens(self):
        shutil.rmtree(self.box.path("etc"))
        r = self.seal("-user", "admin")
        self.assertEqual((r.rc, r.out, r.err), (0, SEALED, ""), r)
        self.assertEqual(mode(self.box.path("etc")), 0o755)
        self.assertEqual(mode(self.box.path("etc/omber")), 0o700)
        self.assertEqual(sorted(os.listdir(self.box.path("etc/omber"))), [".keycloak.conf", ".keycloak.key"])
        for rel in (KEY, CREDS):
            self.assertEqual(mode(self.box.path(rel)), 0o600, rel)
        key = self.read(KEY)
        self.assertRegex(key, r"^[A-Za-z0-9_-]{43}=\n$")
        self.assertEqual(len(base64.urlsafe_b64decode(key.strip())), 32)
        lines = self.read(CREDS).split("\n")
        self.assertEqual(lines[0], "Username=admin")
        self.assertRegex(lines[1], r"^Password=gAAAAA[A-Za-z0-9_=-]+$")
        self.assertEqual(lines[2:], [""])
        self.assertEqual(self.opened(), ADMIN_PASSWORD)

    def test_a_clients_secret(self):
        cases = [
            # name, arguments, the credentials file's lines, standard output's subject
            ("in a realm of its own", ["-client", "payroll-bot", "-login-realm", "staff"],
             ["ClientId=payroll-bot", "ClientSecret=", "LoginRealm=staff"], "client payroll-bot (realm staff)"),
            ("in master by default", ["-client", "ops bot&1"],
             ["ClientId=ops bot&1", "ClientSecret=", "LoginRealm=master"], "client ops bot&1 (realm master)"),
        ]
        for name, args, lines, subject in cases:
            with self.subTest(name):
                r = self.seal(*args, "-force", password="cl1ent secret=+")
                self.assertEqual((r.rc, r.err), (0, ""), r)
                self.assertEqual(r.out, SEALED.replace("the password of admin", "the secret of " + subject))
                written = self.read(CREDS).split("\n")
                self.assertEqual([line if not line.startswith("ClientSecret=") else "ClientSecret="
                                  for line in written], lines + [""])
                self.assertRegex(written[1], r"^ClientSecret=gAAAAA[A-Za-z0-9_=-]+$")
                token = written[1].split("=", 1)[1]
                self.assertEqual(Fernet(self.read(KEY).strip()).decrypt(token.encode()).decode(), "cl1ent secret=+")
                for rel in (KEY, CREDS):
                    self.assertEqual(mode(self.box.path(rel)), 0o600, rel)
        r = self.seal("-client", "payroll-bot", "-force", password="")
        self.assertEqual((r.rc, r.err), (1, "Error: the secret is empty; nothing was written\n"), r)

    def test_each_run_makes_a_fresh_key(self):
        keys = set()
        for _ in range(3):
            self.assertEqual(self.seal("-user", "admin", "-force").rc, 0)
            keys.add(self.read(KEY))
        self.assertEqual(len(keys), 3)

    def test_an_existing_directory_keeps_its_mode(self):
        os.mkdir(self.box.path("etc/omber"), 0o750)
        os.chmod(self.box.path("etc/omber"), 0o750)
        self.assertEqual(self.seal("-user", "admin").rc, 0)
        self.assertEqual(mode(self.box.path("etc/omber")), 0o750)

    def test_only_the_final_line_end_is_removed_from_standard_input(self):
        cases = [("pw\n", "pw"), ("pw\r\n", "pw"), ("pw", "pw"), ("pw\r", "pw\r"), ("a\rb\n", "a\rb"),
                 ("first\nsecond\n", "first"), ("  spaced = out  \n", "  spaced = out  "),
                 ("pw\n\n", "pw"), ("\tnon-ASCII \u00e9\u00df\n", "\tnon-ASCII \u00e9\u00df")]
        for given, password in cases:
            with self.subTest(given=given):
                r = self.seal("-user", "admin", "-force", password=password, input=given)
                self.assertEqual((r.rc, r.out, r.err), (0, SEALED, ""), r)
                self.assertEqual(self.opened(), password)

    def test_an_empty_password_is_refused(self):
        for given in ("", "\n", "\r\n", "\nsecond\n"):
            with self.subTest(given=given):
                r = self.seal("-user", "admin", password="", input=given)
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.err, "Error: the password is empty; nothing was written\n")
                self.assertFalse(os.path.exists(self.box.path("etc/omber")))

    def test_a_password_too_long_to_seal_is_refused(self):
        r = self.seal("-user", "admin", password="p" * 40000)
        self.assertEqual((r.rc, r.out), (1, ""), r)
        self.assertEqual(r.err, "Error: the password is longer than 32768 bytes; nothing was written\n")
        self.assertFalse(os.path.exists(self.box.path("etc/omber")))
        r = self.seal("-user", "admin", password="p" * 32768)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.opened(), "p" * 32768)

    def test_option_errors(self):
        cases = [([], "-user or -client is required"),
                 (["-user", ""], "-user or -client is required"),
                 (["-user", "admin", "-client", "bot"], "-user and -client exclude each other"),
                 (["-client", "a\rb"], "-client must not hold a line break"),
                 (["-client", "bot", "-login-realm", "a\nb"], "-login-realm must not hold a line break"),
                 (["-client", "bot", "-login-realm", ""], "flag needs a non-empty value: -login-realm"),
                 (["-user", "admin", "-login-realm", "staff"], "-login-realm goes with -client only"),
                 (["-check", "-client", "bot"], "-check takes no other option"),
                 (["-user", "a\nb"], "-user must not hold a line break"),
                 (["-user", "admin", "extra"], "unexpected argument: extra"),
                 (["-user", "admin", "extra", "-force"],
                  '-force found after the other arguments ("extra"): options come before other arguments'),
                 (["-check", "-user", "admin"], "-check takes no other option"),
                 (["-check", "-force"], "-check takes no other option"),
                 (["-user", "admin", "-realm", "demo"], "-realm goes with -check only"),
                 (["-check", "-realm", ""], "flag needs a non-empty value: -realm"),
                 (["-user", "admin", "-force=maybe"], 'invalid boolean value "maybe" for -force'),
                 (["-user", "admin", "-password", "x"], "flag provided but not defined: -password"),
                 (["-user"], "flag needs an argument: -user")]
        for args, complaint in cases:
            with self.subTest(args=args):
                r = self.seal(*args)
                self.assertEqual((r.rc, r.out), (2, ""), r)
                self.assertEqual(r.err.split("\n")[:2], [complaint, "Usage of %s:" % r.argv0], r)
                self.assertFalse(os.path.exists(self.box.path("etc/omber")))
        r = self.seal("-h")
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.assertEqual(r.err, "Usage of %s:\n"
                         "  -check\n    \treport on the existing files without changing them\n"
                         "  -client string\n    \tthe <client ID> of a service account to seal the secret of\n"
                         "  -force\n    \treplace existing files\n"
                         "  -keep-key\n    \tseal with the key already in the key file\n"
                         "  -login-realm string\n    \tthe <realm> the client logs in to (default master)\n"
                         "  -realm string\n    \tthe realm -check looks at instead of the client configuration's\n"
                         "  -user string\n    \tthe administrator's user <name> to seal the password of\n"
                         "  -version\n    \tprint the version and exit\n"
                         % r.argv0)


class ExistingFiles(SealCase):
    def setUp(self):
        super().setUp()
        self.assertEqual(self.seal("-user", "admin", password="first").rc, 0)
        self.before = self.snapshot()

    def test_are_not_replaced_without_force(self):
        cases = [("both there", None, [], KEY),
                 ("only the credentials file", KEY, [], CREDS),
                 ("only the key file", CREDS, [], KEY),
                 ("-keep-key with the credentials file there", None, ["-keep-key"], CREDS),
                 ("a client's secret over a user's password", None, ["-client", "bot"], KEY)]
        for name, remove, extra, named in cases:
            with self.subTest(name):
                if remove:
                    os.remove(self.box.path(remove))
                before = self.snapshot()
                r = self.seal(*(extra if "-client" in extra else ["-user", "other"] + extra), password="second")
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.err, "Error: ./%s exists; give -force to replace it\n" % named)
                self.assertEqual(self.snapshot(), before)
                self.box.run("-user", "admin", "-force", input="first\n")

    def test_force_replaces_both(self):
        r = self.seal("-user", "other", "-force", password="second")
        self.assertEqual((r.rc, r.out, r.err), (0, SEALED.replace("admin", "other"), ""), r)
        self.assertNotEqual(self.snapshot()[0][KEY][0], self.before[0][KEY][0])
        self.assertEqual(self.opened(), "second")
        self.assertIn("Username=other\n", self.read(CREDS))
        for rel in (KEY, CREDS):
            self.assertEqual(mode(self.box.path(rel)), 0o600)

    def test_are_not_written_into_a_directory_others_control(self):
        d = self.box.path("etc/omber")
        elsewhere = tempfile.mkdtemp(prefix="tavrin-seal-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, True)

        def link():
            os.rename(d, os.path.join(elsewhere, "omber"))
            os.symlink(os.path.join(elsewhere, "omber"), d)

        def undo_link():
            os.remove(d)
            os.rename(os.path.join(elsewhere, "omber"), d)
        cases = [("writable by the group", lambda: os.chmod(d, 0o770), lambda: os.chmod(d, 0o700),
                  "./etc/omber is writable by group or others, run: chmod 700 ./etc/omber"),
                 ("writable by others", lambda: os.chmod(d, 0o703), lambda: os.chmod(d, 0o700),
                  "./etc/omber is writable by group or others, run: chmod 700 ./etc/omber"),
                 ("a symbolic link", link, undo_link,
                  "./etc/omber is a symbolic link, not a directory of its own; "
                  "replace it with one (mkdir -m 700 ./etc/omber)")]
        if os.geteuid() == 0:
            cases.append(("owned by another user", lambda: os.chown(d, OTHER_UID, OTHER_UID),
                          lambda: os.chown(d, 0, 0), owned_by_other("etc/omber")))
        for name, spoil, undo, cause in cases:
            for extra in ([], ["-keep-key"]):
                with self.subTest(name, extra=extra):
                    spoil()
                    try:
                        before = self.snapshot()
                        r = self.seal("-user", "admin", "-force", *extra, password="second")
                        self.assertEqual((r.rc, r.out), (1, ""), r)
                        self.assertEqual(r.err, "Error: %s; nothing was written\n" % cause)
                        self.assertEqual(self.snapshot(), before)
                    finally:
                        undo()

    def test_keep_key_seals_with_every_key_form_the_tools_accept(self):
        key = Fernet.generate_key()
        for name, form in key_forms(key).items():
            with self.subTest(name):
                self.box.write(KEY, "an older line\n" + form + "\n")
                os.chmod(self.box.path(KEY), 0o640)
                before = self.snapshot()[0][KEY]
                r = self.seal("-user", "admin", "-keep-key", "-force", password="kept " + name)
                self.assertEqual((r.rc, r.out, r.err), (0, SEALED, ""), r)
                self.assertEqual(self.snapshot()[0][KEY], before)
                self.assertEqual(self.opened(key.decode()), "kept " + name)

    def test_keep_key_needs_a_usable_key(self):
        cases = [("missing", lambda: os.remove(self.box.path(KEY)),
                  "Error: open ./etc/omber/.keycloak.key: no such file or directory (-keep-key needs the key file)\n"),
                 ("ending in an empty line", lambda: self.box.write(KEY, "\n", "a"),
                  "Error: ./etc/omber/.keycloak.key holds no valid key (the key is empty)\n"),
                 ("short", lambda: self.box.write(KEY, "c2hvcnQ=\n"),
                  "Error: ./etc/omber/.keycloak.key holds no valid key (the key is 5 bytes long instead of 32)\n")]
        for name, spoil, err in cases:
            with self.subTest(name):
                spoil()
                before = self.snapshot()
                r = self.seal("-user", "admin", "-keep-key", "-force", password="second")
                self.assertEqual((r.rc, r.out, r.err), (1, "", err), r)
                self.assertEqual(self.snapshot(), before)

    def test_are_left_whole_when_the_directory_cannot_be_written(self):
        d = self.box.path("etc/omber")
        if os.geteuid() == 0:
            if not can_unshare_mounts():
                self.skipTest("no private mount namespace")
            # Root writes anywhere: a read-only bind mount in a private namespace stops it.
            cmd = ["unshare", "-m", "sh", "-c",
                   'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"',
                   "sh", d, SEAL, "-user", "admin", "-force"]
            err = "create ./etc/omber/.keycloak.key.XXXXXX: read-only file system"
        else:
            os.chmod(d, 0o500)
            self.addCleanup(os.chmod, d, 0o700)
            cmd = [SEAL, "-user", "admin", "-force"]
            err = "create ./etc/omber/.keycloak.key.XXXXXX: permission denied"
        proc = subprocess.run(cmd, cwd=self.box.root, input="second\n", capture_output=True, text=True)
        self.assertEqual((proc.returncode, proc.stdout), (1, ""), proc)
        self.assertEqual(proc.stderr, "Error: %s; the existing files were left as they were\n" % err)
        self.assertNotIn("second", proc.stderr)
        self.assertEqual(self.snapshot(), self.before)

    def test_are_left_whole_when_the_disk_is_full(self):
        if not can_unshare_mounts():
            self.skipTest("a full disk needs a private mount namespace (root)")
        keep = tempfile.mkdtemp(prefix="tavrin-seal-full-")
        self.addCleanup(shutil.rmtree, keep, True)
        # A small private tmpfs holds the files; a filler takes all of its room before the second run.
        script = r'''
            set -e
            mount -t tmpfs -o size=64k,mode=0700 tmpfs etc/omber
            printf 'first\n' | "$1" -user admin >/dev/null
            cp -p etc/omber/.keycloak.key etc/omber/.keycloak.conf "$2/before"
            dd if=/dev/zero of=etc/omber/filler bs=4096 2>/dev/null || true
            set +e
            printf 'second\n' | "$1" -user admin -force >"$2/out" 2>"$2/err"
            echo $? >"$2/rc"
            rm etc/omber/filler
            ls -A etc/omber >"$2/listing"
            cp -p etc/omber/.keycloak.key etc/omber/.keycloak.conf "$2/after"
        '''
        for sub in ("before", "after"):
            os.mkdir(os.path.join(keep, sub))
        proc = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", SEAL, keep],
                              cwd=self.box.root, capture_output=True, text=True)
        self.assertEqual(proc.returncode, 0, proc)

        def read(name):
            with open(os.path.join(keep, name), "rb") as f:
                return f.read()
        self.assertEqual(read("rc"), b"1\n")
        self.assertEqual(read("out"), b"")
        self.assertRegex(read("err").decode(), r"^Error: write \./etc/omber/\.keycloak\.key\.[A-Za-z0-9]{6}: "
                         r"no space left on device; the existing files were left as they were\n$")
        self.assertEqual(read("listing"), b".keycloak.conf\n.keycloak.key\n")
        for name in (".keycloak.key", ".keycloak.conf"):
            self.assertEqual(read("after/" + name), read("before/" + name))
            self.assertEqual(mode(os.path.join(keep, "after", name)), 0o600)


class ReplacedTogether(SealCase):
    """The key file and the credentials file open together after any failed or ended run."""

    def setUp(self):
        # /var/tmp rather than a tmpfs, which has no immutable files.
        self.box = Sandbox("tavrin-seal", parent="/var/tmp")
        self.addCleanup(self.box.close)
        os.rmdir(self.box.path("etc/omber"))
        self.assertEqual(self.seal("-user", "admin", password="first").rc, 0)

    def test_a_file_that_cannot_be_replaced_leaves_both(self):
        for rel in (KEY, CREDS):
            with self.subTest(rel):
                p = self.box.path(rel)
                if subprocess.run(["chattr", "+i", p], capture_output=True).returncode != 0:
                    self.skipTest("the file system refuses immutable files")
                try:
                    before = self.snapshot()
                    r = self.seal("-user", "other", "-force", password="second")
                finally:
                    subprocess.run(["chattr", "-i", p], check=True)
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertRegex(r.err, r"^Error: rename \./%s\.[A-Za-z0-9]{6}: operation not permitted; "
                                 r"the existing files were left as they were\n$" % re.escape(rel))
                self.assertEqual(self.snapshot(), before)
                self.assertEqual(self.opened(), "first")

    def test_a_run_killed_between_the_files_is_cleaned_up_by_the_next(self):
        pause = self.box.path("etc/tavrin/test-seal-pause")
        self.box.write("etc/tavrin/test-seal-pause", "")
        proc = subprocess.Popen([SEAL, "-user", "admin", "-force"], cwd=self.box.root, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        proc.stdin.write(b"second\n")
        proc.stdin.close()
        deadline = time.time() + 30
        while not os.path.exists(pause + ".reached"):
            self.assertIsNone(proc.poll(), "ended without stopping between the two files")
            self.assertLess(time.time(), deadline, "never reached the step between the two files")
            time.sleep(0.01)
        proc.kill()
        proc.wait()
        os.remove(pause)
        left = sorted(os.listdir(self.box.path("etc/omber")))
        self.assertEqual(len(left), 4, left)
        r = self.seal("-user", "admin", "-force", password="third")
        self.assertEqual((r.rc, r.out, r.err), (0, SEALED, ""), r)
        self.assertEqual(sorted(os.listdir(self.box.path("etc/omber"))), [".keycloak.conf", ".keycloak.key"])
        self.assertEqual(self.opened(), "third")


def setup_lines(endpoint, realm="demo"):
    """What -check reports after the files for a sealed admin and a client
    configuration sending the tools to a double that lets the admin do everything."""
    return ["ok: endpoint %s (line 1 of ./%s)" % (endpoint, CONF),
            "ok: realm %s (line 2 of ./%s)" % (realm, CONF),
            "ok: logged in to %s as admin (master realm, client admin-cli)" % endpoint,
            "ok: realm %s exists and admin holds admin roles in it" % realm,
            "ok: admin may search users in realm %s" % realm,
            "ok: admin may read groups in realm %s" % realm,
            "ok: admin may update users in realm %s" % realm,
            "ok: the unmanaged attribute policy of realm %s is ENABLED: tavrin-merge stores undeclared "
            "attributes" % realm]


# What a problem of -check on the files says when sealing again is its fix.
RESEAL = " (fix: seal the password again: tavrin-seal -user admin -force)"


def assertFixesNamed(case, r):
    """Every problem line of -check names what puts it right."""
    for line in r.out.splitlines():
        if line.startswith("problem: "):
            case.assertRegex(line, r"\(fix: .+\)$|, run: ", r)


class Check(SealCase):
    def setUp(self):
        super().setUp()
        self.assertEqual(self.seal("-user", "admin").rc, 0)
        self.double = KeycloakDouble(sample_fixture())
        self.double.__enter__()
        self.addCleanup(self.double.close)
        self.box.config(self.double.endpoint)

    def check(self):
        before = self.snapshot()
        # A run that waits on a file must fail here, not hold up the suite.
        r = self.box.run("-check", wrapper=("timeout", "60"))
        self.assertSecretsHidden(r, ADMIN_PASSWORD)
        self.assertEqual(r.err, "", r)
        self.assertEqual(self.snapshot(), before)
        assertFixesNamed(self, r)
        return r

    def test_reports_each_finding(self):
        good = ["ok: the key in ./etc/omber/.keycloak.key decodes",
                "ok: ./etc/omber/.keycloak.conf has a Username entry",
                "ok: ./etc/omber/.keycloak.conf has a Password entry",
                "ok: the Password token opens with the key",
                "ok: ./etc/omber/.keycloak.key is private to its owner",
                "ok: ./etc/omber/.keycloak.conf is private to its owner",
                "ok: ./etc/omber is private to its owner"]
        # After the files, the client configuration and the server: without usable
        # credentials there is no login, nor anything after it.
        good += setup_lines(self.double.endpoint)
        no_login = {i: None for i in range(9, len(good))}
        other_key = base64.urlsafe_b64encode(b"k" * 32).decode()
        creds, chown, conf, fifo = self.spoil_creds, self.spoil_owner, self.spoil_conf, self.make_fifo
        cases = [
            ("sealed", None, {}),
            ("no files", lambda: [os.remove(self.box.path(p)) for p in (KEY, CREDS)],
             {0: "problem: open ./etc/omber/.keycloak.key: no such file or directory (fix: seal the "
                 "password: tavrin-seal -user ADMIN)",
              1: "problem: open ./etc/omber/.keycloak.conf: no such file or directory (fix: seal the "
                 "password: tavrin-seal -user ADMIN)",
              2: None, 3: None, 4: None, 5: None, **no_login}),
            ("no key file", lambda: os.remove(self.box.path(KEY)),
             {0: "problem: open ./etc/omber/.keycloak.key: no such file or directory" + RESEAL, 3: None,
              4: None, **no_login}),
            ("key file a FIFO", lambda: fifo(KEY),
             {0: "problem: ./etc/omber/.keycloak.key: not a regular file but a FIFO" + RESEAL, 3: None,
              **no_login}),
            ("credentials file a FIFO", lambda: fifo(CREDS),
             {1: "problem: ./etc/omber/.keycloak.conf: not a regular file but a FIFO (fix: seal the "
                 "password again: tavrin-seal -user ADMIN -force)", 2: None, 3: None, **no_login}),
            ("an empty last key line", lambda: self.box.write(KEY, "\n", "a"),
             {0: "problem: the key in ./etc/omber/.keycloak.key does not decode (the key is empty)" + RESEAL,
              3: None, **no_login}),
            ("another key", lambda: self.box.write(KEY, other_key + "\n"),
             {3: "problem: the Password token does not open with the key" + RESEAL, **no_login}),
            ("no user name", creds("Password=gAAAAAnotatoken\n"),
             {1: "problem: ./etc/omber/.keycloak.conf has no Username entry" + RESEAL.replace("admin", "ADMIN"),
              3: "problem: the Password token does not open with the key" + RESEAL.replace("admin", "ADMIN"),
              **no_login}),
            ("an empty token", creds("Username=admin\nPassword=\n"),
             {2: "problem: ./etc/omber/.keycloak.conf has an empty Password entry" + RESEAL, 3: None,
              **no_login}),
            ("key readable by the group", lambda: os.chmod(self.box.path(KEY), 0o640),
             {4: "problem: ./etc/omber/.keycloak.key is readable by group or others, "
                 "run: chmod 600 ./etc/omber/.keycloak.key"}),
            ("credentials writable by others", lambda: os.chmod(self.box.path(CREDS), 0o602),
             {5: "problem: ./etc/omber/.keycloak.conf is writable by group or others, "
                 "run: chmod 600 ./etc/omber/.keycloak.conf"}),
            ("directory open to all", lambda: os.chmod(self.box.path("etc/omber"), 0o777),
             {6: "problem: ./etc/omber is readable and writable by group or others, "
                 "run: chmod 700 ./etc/omber"}),
        ]
        # Lines added after a finding go at a position between two of the good ones.
        cases += [
            ("client configuration writable by the group", conf(0o664), {6.7: "problem: " + CONF_WRITABLE}),
            ("client configuration writable by others", conf(0o602), {6.7: "problem: " + CONF_WRITABLE}),
        ]
        if os.geteuid() == 0:
            cases += [
                ("key owned by another user", chown(KEY), {4.5: "problem: " + owned_by_other(KEY)}),
                ("credentials owned by another user", chown(CREDS), {5.5: "problem: " + owned_by_other(CREDS)}),
                ("directory owned by another user", chown("etc/omber"),
                 {6.5: "problem: " + owned_by_other("etc/omber")}),
                ("client configuration owned by another user", conf(0o644, OTHER_UID),
                 {6.7: "problem: " + owned_by_other(CONF)}),
            ]
        for name, spoil, changes in cases:
            with self.subTest(name):
                self.check_spoiled(good, spoil, changes)

    def check_spoiled(self, good, spoil, changes):
        """Seals afresh, spoils the set-up, and checks: the good lines with the changes in place
        (None drops a line; a key between two positions adds one there)."""
        if os.path.exists(self.box.path(CONF)):
            os.remove(self.box.path(CONF))
        self.box.config(self.double.endpoint)
        for rel in ("etc/omber", KEY, CREDS):
            if os.geteuid() == 0 and os.path.exists(self.box.path(rel)):
                os.chown(self.box.path(rel), 0, 0)
        self.box.run("-user", "admin", "-force", input=ADMIN_PASSWORD + "\n")
        os.chmod(self.box.path("etc/omber"), 0o700)
        if spoil:
            spoil()
        lines = dict(enumerate(good))
        lines.update(changes)
        want = [lines[i] for i in sorted(lines)]
        r = self.check()
        self.assertEqual(r.out, "".join(line + "\n" for line in want if line), r)
        self.assertEqual(r.rc, 1 if changes else 0, r)

    # Ways to spoil a sealed set-up.
    def spoil_creds(self, text):
        return lambda: self.box.write(CREDS, text)

    def spoil_owner(self, rel):
        return lambda: os.chown(self.box.path(rel), OTHER_UID, OTHER_UID)

    def spoil_conf(self, mode, owner=None):
        def spoil():
            os.chmod(self.box.path(CONF), mode)
            if owner is not None:
                os.chown(self.box.path(CONF), owner, owner)
        return spoil

    def make_fifo(self, rel):
        os.remove(self.box.path(rel))
        os.mkfifo(self.box.path(rel), 0o600)

    def test_tokens_python_wrote_open_with_every_key_form(self):
        key = Fernet.generate_key()
        for name, form in key_forms(key).items():
            with self.subTest(name):
                self.box.seal(key=key)
                self.box.write(KEY, form + "\n")
                r = self.check()
                self.assertEqual(r.rc, 0, r)
                self.assertIn("ok: the Password token opens with the key\n", r.out)


class SetupCheckCase(SealCase):
    """-check after the files: the client configuration, the login, the realm, the
    rights and the unmanaged attribute policy, against a double set up right or
    broken one way at a time; the check only reads."""

    FILES = 7
    POLICY_FIX = ("declare the attributes in the realm's user profile, or set Realm settings > General > "
                  "Unmanaged Attributes to Enabled or Only administrators can write")

    def double(self, fixture=None, tls=None):
        double = KeycloakDouble(fixture or sample_fixture(), tls=tls)
        double.__enter__()
        self.addCleanup(double.close)
        return double

    def check(self, *args, env=None, password=ADMIN_PASSWORD, wrapper=()):
        r = self.box.run("-check", *args, env=env, wrapper=("timeout", "60") + tuple(wrapper))
        self.assertSecretsHidden(r, password)
        self.assertEqual(r.err, "", r)
        assertFixesNamed(self, r)
        lines = r.out.splitlines()
        self.assertEqual([line for line in lines[:self.FILES] if not line.startswith("ok: ")], [], r)
        return r, lines[self.FILES:]

    def only_reads(self, double):
        for request in double.requests:
            allowed = request["method"] == "GET" or request["path"].endswith(("/openid-connect/token",
                                                                                 "/openid-connect/logout"))
            self.assertTrue(allowed, request)

    def rights_fixture(self, roles):
        fixture = sample_fixture()
        fixture["admin"]["rights"] = {"demo": roles}
        return fixture

    def profile_fixture(self, profile):
        fixture = sample_fixture()
        fixture["realms"]["demo"]["profile"] = profile
        return fixture


class SetupCheck(SetupCheckCase):
    """A set-up broken one way at a time."""

    def test_broken_set_ups(self):
        conf = "./" + CONF
        role = "in the master realm, give admin the role %s of the client demo-realm"
        no_view = "problem: admin may only list %s in realm demo, and finds none of them (fix: %s)"
        cases = [
            # name, fixture, endpoint suffix, password sealed, -realm, lines that differ from a good run
            ("set up right", None, "", ADMIN_PASSWORD, [], {}),
            ("wrong password", None, "", "not the password", [],
             {2: "problem: login failed: status 400 (invalid_grant: Invalid user credentials) "
                 "(fix: seal the password again: tavrin-seal -user admin -force)", "after": 2}),
            ("wrong password on a server before 26.6", dict(sample_fixture(), server_version=24), "",
             "not the password", [],
             {2: "problem: login failed: status 401 (invalid_grant: Invalid user credentials) "
                 "(fix: seal the password again: tavrin-seal -user admin -force)", "after": 2}),
            ("endpoint typo", None, "/auht", ADMIN_PASSWORD, [],
             {2: "problem: login failed: status 404 (HTTP 404 Not Found) (fix: the server has no token "
                 "endpoint there: correct the path of the endpoint in line 1 of %s (a server published "
                 "under a sub-path such as /auth needs it, others must not have it))" % conf, "after": 2}),
            ("one trailing slash", None, "/", ADMIN_PASSWORD, [], {}),
            ("two trailing slashes", None, "//", ADMIN_PASSWORD, [],
             {2: "problem: login failed: status 400 (missingNormalization: Request path not normalized) "
                 "(fix: remove the trailing \"/\" from the endpoint in line 1 of %s)" % conf, "after": 2}),
            ("two trailing slashes on a server before 26", dict(sample_fixture(), server_version=24), "//",
             ADMIN_PASSWORD, [], {}),
            ("no admin role in the realm", self.rights_fixture([]), "", ADMIN_PASSWORD, [],
             {3: "problem: admin holds no admin role in realm demo: realm read failed: status 403 "
                 "(HTTP 403 Forbidden); the admin user lacks the right for this (fix: in the master realm, "
                 "give admin the roles view-users and manage-users of the client demo-realm)", "after": 3}),
            ("may only view users", self.rights_fixture(["view-users"]), "", ADMIN_PASSWORD, [],
             {6: "problem: admin may not update users in realm demo (fix: %s)" % role % "manage-users"}),
            ("may only query users and groups", self.rights_fixture(["query-users", "query-groups"]), "",
             ADMIN_PASSWORD, [],
             {4: no_view % ("users", role % "view-users"), 5: no_view % ("groups", role % "view-users"),
              6: "problem: admin may not update users in realm demo (fix: %s)" % role % "manage-users"}),
            ("may only manage users", self.rights_fixture(["manage-users"]), "", ADMIN_PASSWORD, [], {}),
            ("unmanaged attribute policy off", self.profile_fixture({"declared": ["department"]}), "",
             ADMIN_PASSWORD, [],
             {7: "problem: the unmanaged attribute policy of realm demo is off: undeclared attributes will "
                 "not be stored by tavrin-merge (fix: %s)" % self.POLICY_FIX}),
            ("unmanaged attributes only viewed", self.profile_fixture({"unmanagedAttributePolicy": "ADMIN_VIEW"}),
             "", ADMIN_PASSWORD, [],
             {7: "problem: the unmanaged attribute policy of realm demo is ADMIN_VIEW (administrators may "
                 "only view them): undeclared attributes will not be stored by tavrin-merge (fix: %s)"
                 % self.POLICY_FIX}),
            ("unmanaged attributes edited by admins",
             self.profile_fixture({"unmanagedAttributePolicy": "ADMIN_EDIT"}), "", ADMIN_PASSWORD, [],
             {7: "ok: the unmanaged attribute policy of realm demo is ADMIN_EDIT: tavrin-merge stores "
                 "undeclared attributes"}),
            ("a server without user profile", dict(sample_fixture(), server_version=22), "", ADMIN_PASSWORD,
             [], {7: "ok: realm demo has no user profile: tavrin-merge stores every attribute"}),
            ("another realm by -realm, an empty one", None, "", ADMIN_PASSWORD, ["-realm", "master"],
             {1: "ok: realm master (from -realm; without it the tools use demo)",
              3: "ok: realm master exists and admin holds admin roles in it",
              4: "ok: admin may search users in realm master (it has no users yet)",
              5: "ok: admin may read groups in realm master (it has no groups yet)",
              6: "ok: realm master has no user or group yet to check the update right on",
              7: "ok: the unmanaged attribute policy of realm master is ENABLED: tavrin-merge stores "
                 "undeclared attributes"}),
            ("a realm that does not exist", None, "", ADMIN_PASSWORD, ["-realm", "nosuch"],
             {1: "ok: realm nosuch (from -realm; without it the tools use demo)",
              3: "problem: realm nosuch does not exist on the server: realm read failed: status 404 "
                 "(Realm not found.) (fix: give -realm the name of a realm of the server)", "after": 3}),
        ]
        for name, fixture, suffix, password, args, changes in cases:
            with self.subTest(name):
                self.check_set_up(fixture, suffix, password, args, changes)

    def check_set_up(self, fixture, suffix, password, args, changes):
        """Seals the password against a double of the fixture and checks: the lines of a good run
        with the changes in place, up to the line "after" names."""
        double = self.double(fixture)
        endpoint = double.endpoint + suffix
        self.box.config(endpoint)
        self.box.run("-user", "admin", "-force", input=password + "\n")
        r, lines = self.check(*args, password=password)
        want = setup_lines(endpoint)
        changes = dict(changes)
        after = changes.pop("after", len(want))
        for i, line in changes.items():
            want[i] = line
        want = want[:after + 1]
        self.assertEqual(lines, want, r)
        self.assertEqual(r.rc, 0 if all(w.startswith("ok: ") for w in want) else 1, r)
        self.only_reads(double)
        # The check's login ends its session on the server, as every run of the tools does.
        self.assertEqual(double.state.open_sessions(), 0, r)

    def test_unreachable_server(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            dead = "http://127.0.0.1:%d" % s.getsockname()[1]
        double = self.double()
        self.assertEqual(self.seal("-user", "admin").rc, 0)
        cases = [("nothing listens", dead, None,
                  "problem: login failed: Failed to connect to 127.0.0.1 port %s after \\d+ ms: "
                  "(Couldn't|Could not) connect to server \\(fix: start the server, or correct the host and "
                  "port of the endpoint in line 1 of \\./%s\\)" % (dead.rsplit(":", 1)[1], re.escape(CONF))),
                 ("a dead proxy", double.endpoint, {"http_proxy": dead},
                  "problem: login failed: Failed to connect to 127.0.0.1 port %s after \\d+ ms: "
                  "(Couldn't|Could not) connect to server; the proxy %s comes from http_proxy in the "
                  "environment \\(fix: the request went through the proxy %s from http_proxy in the "
                  "environment: start that proxy, correct the variable, or name the server's host in "
                  "no_proxy\\)" % (dead.rsplit(":", 1)[1], re.escape(dead), re.escape(dead))),
                 ("a scheme libcurl does not speak", "htps://127.0.0.1:1", None, None)]
        for name, endpoint, env, login in cases:
            with self.subTest(name):
                self.box.config(endpoint)
                r, lines = self.check(env=env)
                self.assertEqual(r.rc, 1, r)
                if login is None:
                    self.assertEqual(lines, [
                        "problem: the endpoint in line 1 of ./%s is not an http:// or https:// URL "
                        "(fix: write it as https://HOST:PORT)" % CONF,
                        "ok: realm demo (line 2 of ./%s)" % CONF], r)
                    continue
                self.assertEqual(lines[:2], setup_lines(endpoint)[:2], r)
                self.assertEqual(len(lines), 3, r)
                self.assertRegex(lines[2], "^" + login + "$")
        self.assertEqual(double.requests, [])


class SetupCheckTransport(SetupCheckCase):
    """The server's certificates and the client configuration."""

    def test_certificates(self):
        d = self.box.path("tls")
        make_test_ca(d)
        self.assertEqual(self.seal("-user", "admin").rc, 0)
        cases = [("from a CA this machine does not trust", "right",
                  "problem: login failed: SSL certificate problem: unable to get local issuer certificate "
                  "(fix: make this machine trust the CA \"CN = tavrin test CA\", which issued the server's "
                  "certificate: put its certificate into /usr/local/share/ca-certificates/ as a .crt file "
                  "and run update-ca-certificates)"),
                 ("from the trusted CA", "right", None),
                 ("from the trusted CA for another host", "wrong",
                  "problem: login failed: SSL: no alternative certificate subject name matches target host "
                  "name '127.0.0.1' (fix: use the host name the server's certificate is issued for in the "
                  "endpoint in line 1 of ./%s, or give the server a certificate for this name)" % CONF)]
        for name, cert, login in cases:
            with self.subTest(name):
                wrapper = ()
                if "trusted CA" in name:
                    if not can_unshare_mounts():
                        self.skipTest("trusting a test CA needs root for a private mount namespace")
                    # The bundle file then holds the test CA only.
                    wrapper = ("unshare", "-m", "--propagation", "private", "sh", "-c",
                               'mount --bind "$0" "$1" && shift && exec "$@"', os.path.join(d, "bundle.pem"),
                               "/etc/ssl/certs/ca-certificates.crt")
                double = self.double(tls=(os.path.join(d, cert + ".pem"), os.path.join(d, cert + ".key")))
                self.box.config(double.endpoint)
                r, lines = self.check(wrapper=wrapper)
                if login is None:
                    self.assertEqual((r.rc, lines), (0, setup_lines(double.endpoint)), r)
                    continue
                self.assertEqual(r.rc, 1, r)
                self.assertEqual(lines, setup_lines(double.endpoint)[:2] + [login], r)
                self.assertEqual(double.requests, [])

    def test_client_configuration(self):
        double = self.double()
        self.assertEqual(self.seal("-user", "admin").rc, 0)
        cases = [("missing", None,
                  ["problem: cannot read the client configuration: open ./%s: no such file or directory "
                   "(fix: create ./%s with a line \"endpoint = https://HOST:PORT\" and a line \"realm = NAME\")"
                   % (CONF, CONF)]),
                 ("no endpoint", "realm = demo\n",
                  ["problem: no endpoint: no line of ./%s sets one (fix: add a line \"endpoint = "
                   "https://HOST:PORT\" to ./%s)" % (CONF, CONF),
                   "ok: realm demo (line 1 of ./%s)" % CONF]),
                 ("no realm", "# the server\nendpoint = %s\n" % double.endpoint,
                  ["ok: endpoint %s (line 2 of ./%s)" % (double.endpoint, CONF),
                   "ok: realm master (the default: no line of ./%s sets one)" % CONF]),
                 ("a comment after a setting", "endpoint = %s\nrealm = demo # prod\nrealm = demo\n"
                  % double.endpoint,
                  ["problem: ./%s: line 2 holds \"#\" and is ignored whole (fix: put the comment on a line "
                   "of its own)" % CONF,
                   "ok: endpoint %s (line 1 of ./%s)" % (double.endpoint, CONF),
                   "ok: realm demo (line 3 of ./%s)" % CONF]),
                 ("a password in the endpoint", "endpoint = http://someone:hidden@%s\nrealm=demo\n"
                  % double.endpoint.split("//")[1],
                  ["ok: endpoint %s (line 1 of ./%s)" % (double.endpoint, CONF),
                   "ok: realm demo (line 2 of ./%s)" % CONF])]
        for name, content, want in cases:
            with self.subTest(name):
                if os.path.exists(self.box.path(CONF)):
                    os.remove(self.box.path(CONF))
                if content is not None:
                    self.box.write(CONF, content)
                r, lines = self.check()
                self.assertEqual(lines[:len(want)], want, r)
                self.assertNotIn("hidden", r.out)


class Terminal(SealCase):
    """The password typed at a terminal: not echoed, asked twice, never on the command line."""

    def converse(self, answers):
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.box.root)
            os.execv(SEAL, [SEAL, "-user", "admin"])
        self.addCleanup(os.close, fd)
        seen, outside = b"", []
        for prompt, answer in zip((b"Password of admin: ", b"The same password again: "), answers):
            seen += self.read_until(fd, seen, prompt)
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                outside.append(f.read())
            with open("/proc/%d/environ" % pid, "rb") as f:
                outside.append(f.read())
            os.write(fd, answer.encode() + b"\n")
        seen += self.read_until(fd, seen, None)
        _, status = os.waitpid(pid, 0)
        for text in outside:
            for answer in answers:
                self.assertNotIn(answer.encode(), text)
        return os.waitstatus_to_exitcode(status), seen.decode()

    def read_until(self, fd, seen, wanted):
        got = b""
        deadline = time.time() + 30
        while wanted is None or wanted not in seen + got:
            ready, _, _ = select.select([fd], [], [], max(0, deadline - time.time()))
            self.assertTrue(ready, "waited for %r, got %r" % (wanted, seen + got))
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                self.assertIsNone(wanted, "ended before %r: %r" % (wanted, seen + got))
                break
            got += chunk
        return got

    def test_asks_twice_without_echo(self):
        rc, seen = self.converse([ADMIN_PASSWORD, ADMIN_PASSWORD])
        self.assertEqual(rc, 0, seen)
        self.assertEqual(seen.replace("\r\n", "\n"),
                         "Password of admin: \nThe same password again: \n" + SEALED)
        self.assertEqual(self.opened(), ADMIN_PASSWORD)

    def test_two_different_answers_write_nothing(self):
        rc, seen = self.converse([ADMIN_PASSWORD, ADMIN_PASSWORD + "x"])
        self.assertEqual(rc, 1, seen)
        self.assertEqual(seen.replace("\r\n", "\n"),
                         "Password of admin: \nThe same password again: \n"
                         "Error: the two passwords differ; nothing was written\n")
        self.assertFalse(os.path.exists(self.box.path("etc/omber")))


    def test_a_stop_gives_the_terminal_back_and_fg_turns_echo_off_again(self):
        pid_in, pid_out = os.pipe()
        pid, fd = pty.fork()
        if pid == 0:
            # A shell's part: the tool runs as the terminal's foreground job, which a stop really stops.
            try:
                os.close(pid_in)
                job = os.fork()
                if job == 0:
                    os.setpgid(0, 0)
                    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                    os.tcsetpgrp(0, os.getpid())
                    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
                    os.chdir(self.box.root)
                    os.execv(SEAL, [SEAL, "-user", "admin"])
                os.write(pid_out, b"%d" % job)
                os.close(pid_out)
                _, status = os.waitpid(job, 0)
                os._exit(os.waitstatus_to_exitcode(status))
            finally:
                os._exit(127)
        self.addCleanup(os.close, fd)
        os.close(pid_out)
        job = int(os.read(pid_in, 32))
        os.close(pid_in)

        def echo():
            return bool(termios.tcgetattr(fd)[3] & termios.ECHO)

        def wait_for(what, test):
            deadline = time.time() + 10
            while not test():
                self.assertLess(time.time(), deadline, "waited for " + what)
                time.sleep(0.01)

        def state():
            with open("/proc/%d/stat" % job) as f:
                return f.read().rsplit(")", 1)[1].split()[0]
        seen = self.read_until(fd, b"", b"Password of admin: ")
        self.assertFalse(echo())
        for _ in range(2):
            os.kill(job, signal.SIGTSTP)
            wait_for("the stop", lambda: state() == "T")
            self.assertTrue(echo(), "stopped with echo off")
            os.kill(job, signal.SIGCONT)
            wait_for("echo off after the stop", lambda: not echo())
        for answer in (ADMIN_PASSWORD, ADMIN_PASSWORD):
            os.write(fd, answer.encode() + b"\n")
            seen += self.read_until(fd, seen, b"again: " if b"again: " not in seen else None)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, seen)
        self.assertEqual(seen.decode().replace("\r\n", "\n"),
                         "Password of admin: \nThe same password again: \n" + SEALED)
        self.assertEqual(self.opened(), ADMIN_PASSWORD)


class FullStandardOutput(SealCase):
    def test_a_lost_line_fails_the_run(self):
        cases = [("sealing", ["-user", "admin"]), ("sealing again", ["-user", "admin", "-force"]),
                 ("-check", ["-check"])]
        for name, args in cases:
            with self.subTest(name):
                with open("/dev/full", "w") as full:
                    r = self.box.run(*args, input=ADMIN_PASSWORD + "\n", stdout=full)
                r.out = ""
                self.assertSecretsHidden(r, ADMIN_PASSWORD)
                self.assertEqual((r.rc, r.err),
                                 (1, "tavrin-seal: write standard output: no space left on device\n"), r)

    def test_a_reader_gone_or_no_standard_output_at_all(self):
        def broken_pipe(**kw):
            read_end, write_end = os.pipe()
            os.close(read_end)
            try:
                return self.box.run("-user", "admin", "-force", stdout=write_end, **kw)
            finally:
                os.close(write_end)
        # Closed, standard output is /dev/null: no file the run opens takes its place.
        cases = [("broken pipe", broken_pipe, 1, "tavrin-seal: write standard output: broken pipe\n"),
                 ("closed", lambda **kw: self.box.run("-user", "admin", "-force", stdout=None,
                                                      close_stdout=True, **kw), 0, "")]
        for name, run, rc, err in cases:
            with self.subTest(name):
                password = ADMIN_PASSWORD + name
                r = run(input=password + "\n")
                r.out = ""
                self.assertSecretsHidden(r, password)
                self.assertEqual((r.rc, r.err), (rc, err), r)
                self.assertEqual(self.opened(), password)
                self.assertEqual(self.read(CREDS).splitlines()[0], "Username=admin")


class ToolsReadWhatSealWrites(ToolCase):
    def test_query_logs_in_with_the_sealed_password(self):
        for rel in (KEY, CREDS):
            os.remove(self.box.path(rel))
        r = self.box.run("-user", "admin", tool="tavrin-seal", input="s3cret pass&word=+\n")
        self.assertEqual((r.rc, r.out), (0, SEALED), r)
        r = self.run_tool("-user", "alice", "email")
        self.assertEqual((r.rc, r.out, r.err), (0, "result for alice:\nEMAIL=alice@example.org\n", ""), r)
        self.assertNoSecrets(r)


class PermissionWarnings(unittest.TestCase):
    """Both tools go on as before but name a key or credentials file that others can read."""

    def warning(self, rel):
        return ("Warning: ./%s is readable by group or others, run: chmod 600 ./%s" % (rel, rel))

    def test_both_tools_warn_and_go_on(self):
        fixture = sample_fixture()
        with KeycloakDouble(fixture) as double:
            for tool, args in (("tavrin-query", ["-user", "alice", "email"]),
                               ("tavrin-merge", ["-user", "alice", "-filename", "alice.json"])):
                for modes, warned in (((0o600, 0o600), []), ((0o644, 0o600), [KEY]),
                                      ((0o600, 0o640), [CREDS]), ((0o604, 0o604), [KEY, CREDS]),
                                      ((0o620, 0o602), [])):
                    with self.subTest(tool=tool, modes=[oct(m) for m in modes]):
                        box = Sandbox(tool)
                        self.addCleanup(box.close)
                        box.config(double.endpoint)
                        box.seal()
                        box.write("alice.json", '{"email": "alice@example.org"}')
                        for rel, m in zip((KEY, CREDS), modes):
                            os.chmod(box.path(rel), m)
                        r = box.run(*args)
                        self.assertEqual(r.rc, 0, r)
                        want = [self.warning(rel) for rel in warned]
                        self.assertEqual(r.err, "".join(w + "\n" for w in want), r)
                        logged = r.log_messages()
                        if tool == "tavrin-merge":
                            # A merge's log ends with its audit entry.
                            self.assertTrue(logged.pop().startswith("Updated user alice "), r)
                        warnings = [m for m in logged if m.startswith("Warning")]
                        self.assertEqual(warnings, want, r)
                        if want:
                            self.assertEqual(logged[-len(want):], want, r)
                        if tool == "tavrin-query":
                            self.assertEqual(r.out, "result for alice:\nEMAIL=alice@example.org\n")

    def test_both_tools_warn_about_files_others_own_or_may_change(self):
        def chown(*rels):
            return lambda box: [os.chown(box.path(rel), OTHER_UID, OTHER_UID) for rel in rels]

        def chmod(rel, m):
            return lambda box: os.chmod(box.path(rel), m)
        cases = [("all private", None, []),
                 ("client configuration writable by the group", chmod(CONF, 0o664), [CONF_WRITABLE]),
                 ("client configuration writable by others", chmod(CONF, 0o646), [CONF_WRITABLE])]
        if os.geteuid() == 0:
            cases += [("key owned by another user", chown(KEY), [owned_by_other(KEY)]),
                      ("credentials owned by another user", chown(CREDS), [owned_by_other(CREDS)]),
                      ("directory owned by another user", chown("etc/omber"), [owned_by_other("etc/omber")]),
                      ("client configuration owned by another user", chown(CONF), [owned_by_other(CONF)]),
                      ("all owned by another user", chown(KEY, CREDS, "etc/omber", CONF),
                       [owned_by_other(rel) for rel in (KEY, CREDS, "etc/omber", CONF)])]
        fixture = sample_fixture()
        with KeycloakDouble(fixture) as double:
            for tool, args in (("tavrin-query", ["-user", "alice", "email"]),
                               ("tavrin-merge", ["-user", "alice", "-filename", "alice.json"])):
                for name, spoil, warned in cases:
                    with self.subTest(name, tool=tool):
                        box = Sandbox(tool)
                        self.addCleanup(box.close)
                        box.config(double.endpoint)
                        os.chmod(box.path(CONF), 0o644)
                        box.seal()
                        box.write("alice.json", '{"email": "alice@example.org"}')
                        if spoil:
                            spoil(box)
                        r = box.run(*args)
                        self.assertEqual(r.rc, 0, r)
                        want = ["Warning: " + w for w in warned]
                        self.assertEqual(r.err, "".join(w + "\n" for w in want), r)
                        logged = r.log_messages()
                        if tool == "tavrin-merge":
                            self.assertTrue(logged.pop().startswith("Updated user alice "), r)
                        self.assertEqual([m for m in logged if m.startswith("Warning")], want, r)
                        if want:
                            self.assertEqual(logged[-len(want):], want, r)
                        if tool == "tavrin-query":
                            self.assertEqual(r.out, "result for alice:\nEMAIL=alice@example.org\n")

if __name__ == "__main__":
    unittest.main()
