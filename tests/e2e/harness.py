"""Shared pieces of the end-to-end tests: a private file tree per test, the
identity-server double with the sample realm, and a runner for the test builds
of the tools (which read their fixed paths under the directory they start in)."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TESTS, "double"))
sys.path.insert(0, os.path.join(TESTS, "tools"))

from keycloak_double import KeycloakDouble  # noqa: E402
from seal import seal, seal_client  # noqa: E402

BIN_DIR = os.environ.get("TAVRIN_BIN_DIR", os.path.join(TESTS, "..", "build"))
SAMPLE = os.path.join(TESTS, "fixtures", "sample_realm.json")
ADMIN_PASSWORD = "s3cret pass&word=+"
STAMP = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")
# Files the tests write get the modes an administrator's would; under a looser umask
# the tools would warn about a client configuration that the group may change.
os.umask(0o022)

ALICE = "7c1f3a52-1b0e-4c57-9d65-0a4f6d2e8b11"
BOB = "2d9e7b40-5a1c-4e8f-b3d2-6c7a9f0e1d22"
DAVE = "4f5e6d7c-8b9a-4c0d-9e1f-2a3b4c5d6e44"


PYTHON = "/usr/bin/python3"
# A small process starts the tool and reports its peak: a child's peak counts
# the memory of the process it was forked from.
MEASURE = """
import os, sys
pid = os.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
sys.stderr.write("peak-kB=%d" % usage.ru_maxrss)
sys.exit(os.waitstatus_to_exitcode(status))
"""


def instrumented():
    """Whether the tools run under a checker or a sanitizer, where their memory means nothing."""
    if os.environ.get("TAVRIN_TOOL_WRAPPER"):
        return True
    with open(os.path.join(BIN_DIR, "tavrin-query-rooted"), "rb") as f:
        return b"__asan_init" in f.read()


def sample_fixture():
    with open(SAMPLE) as f:
        return json.load(f)


class Result:
    def __init__(self, proc, log):
        self.rc = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr
        self.log = log

    def log_messages(self):
        """The log file's entries without their time stamps."""
        return [STAMP.sub("", line) for line in self.log.splitlines()]

    def err_messages(self):
        """The log entries written to standard error before the log file was open."""
        return [STAMP.sub("", line) for line in self.err.splitlines() if STAMP.match(line)]

    def err_lines(self):
        """The lines on standard error that the program wrote under its own name."""
        return [line for line in self.err.splitlines() if line.startswith(self.program + ": ")]

    def cause(self):
        """The cause of a failed run, as written on standard error; None without one."""
        causes = [line[len(self.program) + 2:] for line in self.err_lines()
                  if not line.startswith(self.program + ": warning: ")]
        if len(causes) > 1:
            raise AssertionError("more than one cause: %r" % causes)
        return causes[0] if causes else None

    def entries(self):
        """The log entries the tools have always written: all but the cause entry,
        which must be the last one and the same text as the cause on standard error."""
        messages = self.log_messages()
        cause = self.cause()
        if cause is not None and self.log:
            if not messages or messages[-1] != cause:
                raise AssertionError("the log does not end with the cause %r: %r" % (cause, messages))
            return messages[:-1]
        return messages

    def __repr__(self):
        return "rc=%r\nstdout=%r\nstderr=%r\nlog=%r" % (self.rc, self.out, self.err, self.log)


class Sandbox:
    """A private root holding etc/tavrin, etc/omber and the tool's log directory."""

    def __init__(self, tool, parent=None):
        self.tool = tool
        self.root = tempfile.mkdtemp(prefix="tavrin-e2e-", dir=parent)
        for d in ("etc/tavrin", "etc/omber", "var/log/" + tool):
            os.makedirs(os.path.join(self.root, d))
        self.env = {k: v for k, v in os.environ.items()
                    if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def write(self, rel, text, mode="w"):
        with open(self.path(rel), mode) as f:
            f.write(text)

    def config(self, endpoint, realm="demo"):
        self.write("etc/tavrin/tavrin-client.conf", "endpoint = %s\nrealm = %s\n" % (endpoint, realm))

    def seal(self, username="admin", password=ADMIN_PASSWORD, key=None):
        return seal(self.path("etc/omber/.keycloak.key"), self.path("etc/omber/.keycloak.conf"),
                    username, password, key)

    def seal_client(self, client_id, secret, login_realm="master", key=None):
        return seal_client(self.path("etc/omber/.keycloak.key"), self.path("etc/omber/.keycloak.conf"),
                           client_id, secret, login_realm, key)

    @property
    def log_file(self):
        return self.path("var/log/%s/info.log" % self.tool)

    def run(self, *args, argv0=None, env=None, wrapper=(), input=None, tool=None,
            stdout=subprocess.PIPE, close_stdout=False, peak=False):
        """Runs the test build of the sandbox's tool (or of another tool) in the sandbox;
        standard input is empty unless input is given. Standard output is captured,
        or goes to the given file, or is closed with close_stdout. With peak, the
        result's peak is the tool's largest resident size in MB."""
        binary = os.path.join(BIN_DIR, (tool or self.tool) + "-rooted")
        run_env = dict(self.env)
        if env:
            run_env.update(env)
        # TAVRIN_TOOL_WRAPPER runs every tool under a checker such as valgrind.
        wrapper = list(wrapper) + os.environ.get("TAVRIN_TOOL_WRAPPER", "").split()
        if peak:
            wrapper = [PYTHON, "-c", MEASURE] + wrapper
        # A wrapper starts the program by its path, so argv[0] is that path.
        if wrapper:
            cmd, executable, argv0 = wrapper + [binary] + list(args), None, binary
        else:
            argv0 = argv0 or binary
            cmd, executable = [argv0] + list(args), binary
        proc = subprocess.run(cmd, executable=executable, cwd=self.root,
                              stdout=stdout, stderr=subprocess.PIPE, text=True, env=run_env, timeout=300,
                              preexec_fn=(lambda: os.close(1)) if close_stdout else None,
                              **({"input": input} if input is not None else {"stdin": subprocess.DEVNULL}))
        log = ""
        # A log that is not a file (a device standing for a full disk) is not read.
        if os.path.isfile(self.log_file):
            with open(self.log_file, errors="replace") as f:
                log = f.read()
        if peak:
            proc.stderr, _, kb = proc.stderr.rpartition("peak-kB=")
        result = Result(proc, log)
        result.peak = int(kb) / 1024 if peak else None
        result.argv0 = argv0
        result.program = tool or self.tool
        return result


class ToolCase(unittest.TestCase):
    """A sandbox configured against a running double seeded with the sample realm."""

    tool = "tavrin-query"

    def fixture(self):
        return sample_fixture()

    def setUp(self):
        self.box = Sandbox(self.tool)
        self.addCleanup(self.box.close)
        self.double = KeycloakDouble(self.fixture())
        self.double.__enter__()
        self.addCleanup(self.double.close)
        self.box.config(self.double.endpoint)
        self.box.seal()

    def run_tool(self, *args, **kw):
        return self.box.run(*args, **kw)

    def assertNoSecrets(self, result, extra=()):
        """Neither the password, the key, the token nor the sealed token appear anywhere."""
        with open(self.box.path("etc/omber/.keycloak.key")) as f:
            key = f.read().strip()
        with open(self.box.path("etc/omber/.keycloak.conf")) as f:
            sealed = [line.split("=", 1)[1].strip() for line in f if line.startswith("Password=")]
        secrets = [ADMIN_PASSWORD, key] + sealed + list(extra)
        secrets += list(self.double.state.tokens) + list(self.double.state.refresh_tokens)
        for s in secrets:
            if not s:
                continue
            for where, text in (("stdout", result.out or ""), ("stderr", result.err), ("log", result.log)):
                self.assertNotIn(s, text, "secret found in " + where)

    def admin_requests(self):
        return [r for r in self.double.requests if "/admin/" in r["path"]]
