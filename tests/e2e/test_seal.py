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
import stat
import subprocess
import tempfile
import termios
import time
import unittest

from cryptography.fernet import Fernet

from harness import ADMIN_PASSWORD, BIN_DIR, Sandbox, ToolCase, sample_fixture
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
        cases = [([], "-user is required"),
                 (["-user", ""], "-user is required"),
                 (["-user", "a\nb"], "-user must not hold a line break"),
                 (["-user", "admin", "extra"], "unexpected argument: extra"),
                 (["-check", "-user", "admin"], "-check takes no other option"),
                 (["-check", "-force"], "-check takes no other option"),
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
                         "  -force\n    \treplace existing files\n"
                         "  -keep-key\n    \tseal with the key already in the key file\n"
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
                 ("-keep-key with the credentials file there", None, ["-keep-key"], CREDS)]
        for name, remove, extra, named in cases:
            with self.subTest(name):
                if remove:
                    os.remove(self.box.path(remove))
                before = self.snapshot()
                r = self.seal("-user", "other", *extra, password="second")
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


class Check(SealCase):
    def setUp(self):
        super().setUp()
        self.assertEqual(self.seal("-user", "admin").rc, 0)

    def check(self):
        before = self.snapshot()
        # A run that waits on a file must fail here, not hold up the suite.
        r = self.box.run("-check", wrapper=("timeout", "60"))
        self.assertSecretsHidden(r, ADMIN_PASSWORD)
        self.assertEqual(r.err, "", r)
        self.assertEqual(self.snapshot(), before)
        return r

    def test_reports_each_finding(self):
        good = ["ok: the key in ./etc/omber/.keycloak.key decodes",
                "ok: ./etc/omber/.keycloak.conf has a Username entry",
                "ok: ./etc/omber/.keycloak.conf has a Password entry",
                "ok: the Password token opens with the key",
                "ok: ./etc/omber/.keycloak.key is private to its owner",
                "ok: ./etc/omber/.keycloak.conf is private to its owner",
                "ok: ./etc/omber is private to its owner"]
        other_key = base64.urlsafe_b64encode(b"k" * 32).decode()

        def creds(text):
            return lambda: self.box.write(CREDS, text)

        def chown(rel):
            return lambda: os.chown(self.box.path(rel), OTHER_UID, OTHER_UID)

        def conf(mode, owner=None):
            def spoil():
                self.box.config("http://127.0.0.1:1")
                os.chmod(self.box.path(CONF), mode)
                if owner is not None:
                    os.chown(self.box.path(CONF), owner, owner)
            return spoil

        def fifo(rel):
            os.remove(self.box.path(rel))
            os.mkfifo(self.box.path(rel), 0o600)
        cases = [
            ("sealed", None, {}),
            ("no files", lambda: [os.remove(self.box.path(p)) for p in (KEY, CREDS)],
             {0: "problem: open ./etc/omber/.keycloak.key: no such file or directory",
              1: "problem: open ./etc/omber/.keycloak.conf: no such file or directory",
              2: None, 3: None, 4: None, 5: None}),
            ("key file a FIFO", lambda: fifo(KEY),
             {0: "problem: ./etc/omber/.keycloak.key: not a regular file but a FIFO", 3: None}),
            ("credentials file a FIFO", lambda: fifo(CREDS),
             {1: "problem: ./etc/omber/.keycloak.conf: not a regular file but a FIFO", 2: None, 3: None}),
            ("an empty last key line", lambda: self.box.write(KEY, "\n", "a"),
             {0: "problem: the key in ./etc/omber/.keycloak.key does not decode (the key is empty)", 3: None}),
            ("another key", lambda: self.box.write(KEY, other_key + "\n"),
             {3: "problem: the Password token does not open with the key"}),
            ("no user name", creds("Password=x\n"),
             {1: "problem: ./etc/omber/.keycloak.conf has no Username entry",
              3: "problem: the Password token does not open with the key"}),
            ("an empty token", creds("Username=admin\nPassword=\n"),
             {2: "problem: ./etc/omber/.keycloak.conf has an empty Password entry", 3: None}),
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
            ("client configuration writable by the group", conf(0o664), {7: "problem: " + CONF_WRITABLE}),
            ("client configuration writable by others", conf(0o602), {7: "problem: " + CONF_WRITABLE}),
        ]
        if os.geteuid() == 0:
            cases += [
                ("key owned by another user", chown(KEY), {4.5: "problem: " + owned_by_other(KEY)}),
                ("credentials owned by another user", chown(CREDS), {5.5: "problem: " + owned_by_other(CREDS)}),
                ("directory owned by another user", chown("etc/omber"),
                 {6.5: "problem: " + owned_by_other("etc/omber")}),
                ("client configuration owned by another user", conf(0o644, OTHER_UID),
                 {7: "problem: " + owned_by_other(CONF)}),
            ]
        for name, spoil, changes in cases:
            with self.subTest(name):
                if os.path.exists(self.box.path(CONF)):
                    os.remove(self.box.path(CONF))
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

    def test_tokens_python_wrote_open_with_every_key_form(self):
        key = Fernet.generate_key()
        for name, form in key_forms(key).items():
            with self.subTest(name):
                self.box.seal(key=key)
                self.box.write(KEY, form + "\n")
                r = self.check()
                self.assertEqual(r.rc, 0, r)
                self.assertIn("ok: the Password token opens with the key\n", r.out)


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
