"""Hostile servers and files through both tools: no crash, no memory blow-up,
no record of another user, no header a server can inject; each case ends in
the documented messages and exit status."""

import gzip
import json
import os
import resource
import socket
import ssl
import subprocess
import threading
import unittest

from harness import BIN_DIR, MEASURE, PYTHON, Result, Sandbox, instrumented
from hostile_server import ALICE, TOKEN, HostileServer, response

AUTH_FAILED = "Error: authentication failed. Make sure the Username and Password are correct\n"
NO_RESPONSE = "Login failed, check the connection, client.Do()"
UNREADABLE = "Error while reading body"
CAP = 64 << 20
# Another user than root, for a process whose owner tells something.
OTHER_UID = 65534
TOO_DEEP = "the JSON document is nested deeper than 512 levels"
SET_ASIDE_OTHER = "Warning: the lookup answer holds a record of another user; it is set aside"
SET_ASIDE_DISABLED = "Warning: the lookup answer holds a disabled record; it is set aside"
FLOOD = "Warning: the lookup answer holds %d more records of other users or disabled; they are set aside"


def deep_user(levels):
    return ('[{"id":"a1","username":"alice","attributes":{"department":["sales"],"other":' +
            "[" * levels + "]" * levels + "}}]")


def answer(status=200, body=b"", headers=()):
    def handler(server, conn, request):
        conn.sendall(response(status, body, headers))
        return True
    return handler


def endless(server, conn, request):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")
    piece = b"[" + b'"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",' * 1500
    try:
        while True:
            conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
    except OSError:
        return False


def gzip_chunked(server, conn, request):
    data = gzip.compress(json.dumps(server.users).encode())
    conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
                 b"%x\r\n" % len(data) + data + b"\r\n0\r\n\r\n")
    return True


def gzip_content(server, conn, request):
    data = gzip.compress(json.dumps(server.users).encode())
    conn.sendall(response(200, data, ["Content-Encoding: gzip"]))
    return True


def drop_before_status(server, conn, request):
    return False


def drop_after_status(server, conn, request):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[")
    return False


class HostileCase(unittest.TestCase):
    tool = "tavrin-query"

    def setUp(self):
        self.box = Sandbox(self.tool)
        self.addCleanup(self.box.close)
        self.server = HostileServer()
        self.addCleanup(self.server.close)
        self.box.config(self.server.endpoint)
        self.box.seal()

    def run_tool(self, *args, env=None, limit_as=None):
        """Runs the test build and gives (result, peak RSS in MB)."""
        binary = os.path.join(BIN_DIR, self.tool + "-rooted")
        run_env = dict(self.box.env)
        run_env.update(env or {})
        wrapper = os.environ.get("TAVRIN_TOOL_WRAPPER", "").split()

        def limits():
            if limit_as:
                resource.setrlimit(resource.RLIMIT_AS, (limit_as, limit_as))
        measure = [PYTHON, "-c", MEASURE]
        proc = subprocess.Popen(measure + wrapper + [binary] + list(args), cwd=self.box.root, env=run_env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                preexec_fn=limits)
        out, err = proc.communicate(timeout=300)
        err, _, peak = err.rpartition(b"peak-kB=")
        peak = int(peak) / 1024
        out = out.decode(errors="replace")
        err = err.decode(errors="replace")
        log = ""
        if os.path.exists(self.box.log_file):
            with open(self.box.log_file, errors="replace") as f:
                log = f.read()
        result = Result(subprocess.CompletedProcess(args, proc.returncode, out, err), log)
        result.program = self.tool
        return result, peak

    def outcome(self, r):
        """Exit status, standard output, the fixed log entries and the cause."""
        return (r.rc, r.out, r.entries(), r.cause())


SEARCH_FAILED = [UNREADABLE, "Error by receiving user data"]
LOGIN_FAILED = [UNREADABLE, "Error by receiving auth data"]
BAD_TOKEN = ["Error: the access token is not valid", "Error by receiving auth data"]
CAP_TEXT = "the answer holds more than the 67108864 bytes an answer may hold"
DECLARED = "the answer declares 67108865 bytes, more than the 67108864 an answer may hold"
CODING = 'the answer uses the transfer coding "gzip,chunked", which was not asked for'
NOT_JSON = "not JSON: unexpected character at byte 1"
BAD_ID = 'user search failed: a record of alice has the ID "%s", which names no single user'
TOKEN_CTRL = "login failed: the access token holds a control character"
UPDATED = "Updated user alice (ID a1): fields firstName; attributes none"
NO_ID = "the user record from the server has no ID"
NO_RECORD = "the server's answer to the user search holds no user record"
DISABLED = "alice exists in realm demo but is disabled"
# tavrin-query says how to report the disabled record all the same.
DISABLED_QUERY = DISABLED + " (add -include-disabled to report it)"

# (name, operation, handler, query (rc, stdout, entries, cause), merge (rc, stdout, entries, cause)).
SERVERS = [
    ("deep nesting in the record", "user_search", answer(body=deep_user(1000000)),
     (3, "", SEARCH_FAILED, "user search failed: " + TOO_DEEP),
     (1, "", SEARCH_FAILED, "user search failed: " + TOO_DEEP)),
    ("nesting within the limit", "user_search", answer(body=deep_user(500)),
     (0, "result for alice:\nDEPARTMENT=sales\n", [], None), (0, "", [UPDATED], None)),
    ("endless answer", "user_search", endless,
     (3, "", SEARCH_FAILED, "user search failed: " + CAP_TEXT),
     (1, "", SEARCH_FAILED, "user search failed: " + CAP_TEXT)),
    ("declared beyond the cap", "user_search",
     answer(body=b"[]", headers=["Content-Length: %d" % (CAP + 1)]),
     (3, "", SEARCH_FAILED, "user search failed: " + DECLARED),
     (1, "", SEARCH_FAILED, "user search failed: " + DECLARED)),
    ("transfer coding never asked for", "user_search", gzip_chunked,
     (3, "", SEARCH_FAILED, "user search failed: " + CODING),
     (1, "", SEARCH_FAILED, "user search failed: " + CODING)),
    ("content coding never asked for", "user_search", gzip_content,
     (3, "", SEARCH_FAILED, "user search failed: " + NOT_JSON),
     (1, "", SEARCH_FAILED, "user search failed: " + NOT_JSON)),
    ("token with a line break", "token", answer(body={"access_token": TOKEN + "\r\nX-Injected: 1"}),
     (2, AUTH_FAILED, BAD_TOKEN, TOKEN_CTRL), (1, AUTH_FAILED, BAD_TOKEN, TOKEN_CTRL)),
    ("token with a control character", "token", answer(body={"access_token": TOKEN + "\x7f"}),
     (2, AUTH_FAILED, BAD_TOKEN, TOKEN_CTRL), (1, AUTH_FAILED, BAD_TOKEN, TOKEN_CTRL)),
    ("HTML page with status 200", "token",
     answer(body="<html>login</html>", headers=["Content-Type: text/html"]),
     (2, AUTH_FAILED, LOGIN_FAILED, "login failed: " + NOT_JSON),
     (1, AUTH_FAILED, LOGIN_FAILED, "login failed: " + NOT_JSON)),
    ("user ID ..", "user_search", answer(body=[dict(ALICE, id="..")]),
     (3, "", ["Error: the user record has no usable ID", "Error by receiving user data"], BAD_ID % ".."),
     (1, "Cant get user id\n", ["Error: the user record has no ID"], NO_ID)),
    ("user ID .", "user_search", answer(body=[dict(ALICE, id=".")]),
     (3, "", ["Error: the user record has no usable ID", "Error by receiving user data"], BAD_ID % "."),
     (1, "Cant get user id\n", ["Error: the user record has no ID"], NO_ID)),
    ("server ignores exact", "user_search", answer(body=[dict(ALICE, username="alice2", id="a2"), ALICE]),
     (0, "result for alice:\nDEPARTMENT=sales\n", [SET_ASIDE_OTHER], None),
     (0, "", [SET_ASIDE_OTHER, UPDATED], None)),
    ("a flood of records set aside", "user_search",
     answer(body=[dict(ALICE, username="u%d" % i, id="o%d" % i) for i in range(10000)] +
            [dict(ALICE, enabled=False), ALICE]),
     (0, "result for alice:\nDEPARTMENT=sales\n", [SET_ASIDE_OTHER] * 3 + [FLOOD % 9998], None),
     (0, "", [SET_ASIDE_OTHER] * 3 + [FLOOD % 9998, UPDATED], None)),
    ("server ignores enabled", "user_search", answer(body=[dict(ALICE, enabled=False)]),
     (3, "", [SET_ASIDE_DISABLED, "Error, user_data is empty"], DISABLED_QUERY),
     (1, "Cant get user id\n", [SET_ASIDE_DISABLED, "UserData is empty"], DISABLED)),
    ("disabled record among other users'", "user_search",
     answer(body=[dict(ALICE, username="bob", id="b1"), dict(ALICE, enabled=False)]),
     (3, "", [SET_ASIDE_OTHER, SET_ASIDE_DISABLED, "Error, user_data is empty"], DISABLED_QUERY),
     (1, "Cant get user id\n", [SET_ASIDE_OTHER, SET_ASIDE_DISABLED, "UserData is empty"], DISABLED)),
    ("user name equal only under case folding", "user_search",
     answer(body=[dict(ALICE, username="al\u0131ce", id="a2")]),
     (3, "", [SET_ASIDE_OTHER, "Error, user_data is empty"], "no enabled user named alice in realm demo"),
     (1, "Cant get user id\n", [SET_ASIDE_OTHER, "UserData is empty"], NO_RECORD)),
    ("user name in another case", "user_search", answer(body=[dict(ALICE, username="ALICE")]),
     (0, "result for alice:\nDEPARTMENT=sales\n", [], None), (0, "", [UPDATED], None)),
]


class HostileServers(HostileCase):
    def check_row(self, tool, row, expected):
        name, operation, handler = row[:3]
        with self.subTest(name, tool=tool):
            self.tool = tool
            self.box = Sandbox(tool)
            self.addCleanup(self.box.close)
            self.server = HostileServer()
            self.addCleanup(self.server.close)
            self.server.handlers[operation] = handler
            self.box.config(self.server.endpoint)
            self.box.seal()
            if tool == "tavrin-query":
                r, _ = self.run_tool("-user", "alice", "department")
            else:
                self.box.write("in.json", '{"firstName":"New"}')
                r, _ = self.run_tool("-user", "alice", "-filename", "in.json")
            self.assertEqual(self.outcome(r), expected, r)
            for request in self.server.requests:
                self.assertFalse(any(h.lower().startswith("x-injected") for h in request["headers"]))
                self.assertNotIn("/..", request["target"])
            puts = [q for q in self.server.requests if q["method"] == "PUT"]
            self.assertTrue(all(q["path"] == "/admin/realms/demo/users/a1" for q in puts), puts)

    def test_query(self):
        for row in SERVERS:
            self.check_row("tavrin-query", row, row[3])

    def test_merge(self):
        for row in SERVERS:
            self.check_row("tavrin-merge", row, row[4])


class Memory(HostileCase):
    """A hostile answer of the cap's size costs a few times the cap at most."""

    def run_cap_tool(self):
        return self.run_tool("-user", "alice", "email")

    def test_answers_at_the_cap(self):
        if instrumented():
            self.skipTest("peak memory is not measured under a checker or sanitizer")
        filler = CAP - 200
        cases = [
            ("one long text", '[{"id":"a1","username":"alice","attributes":{"department":["' +
             "x" * filler + '"]}}]', 0, 0),
            ("many small values", "[" + ",".join(["0"] * (CAP // 2 - 8)) + "]", 3, 1),
            ("many empty records", "[" + ",".join(["{}"] * (CAP // 3 - 8)) + "]", 3, 1),
            ("many short records", "[" + ",".join(['{"username":"alice","id":"a"}'] * (CAP // 31 - 4)) + "]",
             3, 1),
            ("endless", None, 3, 1),
        ]
        for name, body, query_rc, merge_rc in cases:
            with self.subTest(name):
                self.server.handlers["user_search"] = endless if body is None else answer(body=body)
                r, peak = self.run_cap_tool()
                self.assertEqual(r.rc, query_rc if self.tool == "tavrin-query" else merge_rc, r)
                # About 310 MB at most: a third of a million short records kept, each with
                # room for the account's state the report may ask for.
                self.assertLess(peak, 320, name)
                if os.environ.get("TAVRIN_SHOW_PEAK"):
                    print("%s %s: %.1f MB" % (self.tool, name, peak))

    def test_out_of_memory_is_a_failed_run_not_an_abort(self):
        if instrumented():
            self.skipTest("an address-space limit does not work under a checker or sanitizer")
        text = '"' + "x" * (CAP - 200) + '"'
        # tavrin-seal keeps no log: the line is on standard error under its name.
        cases = [("tavrin-query", ["-user", "alice", "department"], "user_search",
                  '[{"id":"a1","username":"alice","attributes":{"department":[' + text + ']}}]',
                  lambda r: r.log_messages()[-1]),
                 ("tavrin-seal", ["-check"], "unknown", '{"realm":' + text + '}',
                  lambda r: r.err.splitlines()[-1])]
        for tool, args, operation, body, last_line in cases:
            with self.subTest(tool):
                self.tool = tool
                self.server.handlers[operation] = answer(body=body)
                # The answer and its decoded text need about 150 MB of address space together.
                r, _ = self.run_tool(*args, limit_as=120 << 20)
                self.assertEqual(r.rc, 1, r)
                self.assertEqual(last_line(r), {"tavrin-query": "Error: out of memory",
                                                "tavrin-seal": "tavrin-seal: Error: out of memory"}[tool], r)


class MergeMemory(Memory):
    """The update tool holds one record of the user asked for, however many the answer lists."""
    tool = "tavrin-merge"

    def run_cap_tool(self):
        self.box.write("input.json", '{"firstName":"X"}')
        return self.run_tool("-user", "alice", "-filename", "input.json")

    def test_out_of_memory_is_a_failed_run_not_an_abort(self):
        self.skipTest("shown by the search tool")


class KeptAliveConnection(HostileCase):
    """libcurl sends a request once more on a new connection only when the
    kept-alive one was closed before any answer arrived."""

    def test_attempts(self):
        cases = [("dropped before the status line", drop_before_status, 2,
                  (3, "", [NO_RESPONSE, "Error by receiving user data"])),
                 ("dropped after the status line", drop_after_status, 1,
                  (3, "", [UNREADABLE, "Error by receiving user data"]))]
        for name, handler, attempts, expected in cases:
            with self.subTest(name):
                open(self.box.log_file, "w").close()
                self.server.requests.clear()
                self.server.handlers["user_search"] = handler
                r, _ = self.run_tool("-user", "alice", "email")
                self.assertEqual((r.rc, r.out, r.entries()), expected, r)
                # The cause is libcurl's own words.
                self.assertTrue(r.cause().startswith("user search failed: "), r)
                self.assertEqual(self.server.count("user_search"), attempts)


class Endpoints(HostileCase):
    """An endpoint that parses as an absolute URL is sent, and fails as a request;
    only what does not parse at all is a wrong endpoint."""

    def test_parsing_and_serving(self):
        refused = "login failed: the request URL cannot be formed (%s)"
        cases = [
            ("localhost:8080", NO_RESPONSE, refused % "Unsupported number of slashes following scheme"),
            ("http://h:99999", NO_RESPONSE, refused % "Port number was not a decimal number between 0 and 65535"),
            ("gopher://h", NO_RESPONSE, 'login failed: Protocol "gopher" not supported or disabled in libcurl'),
            ("::not a url", "wrong endpoint", "login failed: the endpoint is neither an absolute URL nor a path"),
            ("http://[::1", "wrong endpoint", "login failed: the endpoint is neither an absolute URL nor a path"),
            ("http://h:8x", "wrong endpoint", "login failed: the endpoint is neither an absolute URL nor a path"),
        ]
        for endpoint, entry, cause in cases:
            with self.subTest(endpoint):
                open(self.box.log_file, "w").close()
                r, _ = self.run_tool("-endpoint", endpoint, "-user", "alice", "email")
                self.assertEqual(self.outcome(r), (2, AUTH_FAILED, [entry, "Error by receiving auth data"], cause), r)
        self.assertEqual(self.server.requests, [])


class TlsKeyLog(HostileCase):
    """SSLKEYLOGFILE would have the TLS library write the session keys, enough
    to decrypt the password and token; the programs drop it from their environment."""

    def test_no_key_log(self):
        d = self.box.path("tls")
        os.makedirs(d)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/k.pem",
                        "-out", d + "/c.pem", "-days", "1", "-subj", "/CN=127.0.0.1"],
                       check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(d + "/c.pem", d + "/k.pem")
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        self.addCleanup(listener.close)

        def serve():
            for _ in range(8):
                try:
                    conn, _ = listener.accept()
                    context.wrap_socket(conn, server_side=True).close()
                except OSError:
                    pass
        threading.Thread(target=serve, daemon=True).start()
        keylog = self.box.path("keylog")
        endpoint = "https://127.0.0.1:%d" % listener.getsockname()[1]
        refused = "problem: login failed: SSL certificate problem: self-signed certificate"
        cases = [("tavrin-query", ["-endpoint", endpoint, "-user", "alice", "email"], AUTH_FAILED),
                 ("tavrin-merge", ["-endpoint", endpoint, "-user", "alice", "-filename", "x"], AUTH_FAILED),
                 ("tavrin-seal", ["-check"], refused)]
        # tavrin-seal -check takes its endpoint from the client configuration only.
        self.box.config(endpoint)
        for tool, args, out in cases:
            with self.subTest(tool):
                self.tool = tool
                os.makedirs(self.box.path("var/log/" + tool), exist_ok=True)
                r, _ = self.run_tool(*args, env={"SSLKEYLOGFILE": keylog})
                # The self-signed certificate is refused, after the handshake wrote its secrets.
                self.assertIn(out, r.out, r)
                self.assertFalse(os.path.exists(keylog), r)


class ProcessProtection(HostileCase):
    """A core dump or a reader of the process's memory would find the password, the
    key and the tokens: each tool makes itself non-dumpable before it reads them.
    The kernel then gives the process's /proc entries to root instead of to the
    user it runs as, which the test sees from outside while the login waits."""

    def test_not_dumpable_while_logging_in(self):
        if os.environ.get("TAVRIN_TOOL_WRAPPER"):
            self.skipTest("the process seen would be the checker's")
        # Root's own processes belong to root either way: the tools then run as another user.
        uid = OTHER_UID if os.geteuid() == 0 else os.geteuid()
        cases = [("tavrin-query", ["-user", "alice", "email"]),
                 ("tavrin-merge", ["-user", "alice", "-filename", "x"]),
                 ("tavrin-seal", ["-check"])]
        for tool, _ in cases:
            os.makedirs(self.box.path("var/log/" + tool), exist_ok=True)
        if uid != os.geteuid():
            for d, dirs, files in os.walk(self.box.root):
                for name in [d] + [os.path.join(d, f) for f in dirs + files]:
                    os.chown(name, uid, uid)

        def as_user():
            if uid != os.geteuid():
                os.setgid(uid)
                os.setuid(uid)
        for tool, args in cases:
            with self.subTest(tool):
                asked, answered = threading.Event(), threading.Event()
                self.addCleanup(answered.set)

                def hold(server, conn, request, asked=asked, answered=answered):
                    asked.set()
                    answered.wait(60)
                    return False
                self.server.handlers["token"] = hold
                proc = subprocess.Popen([os.path.join(BIN_DIR, tool + "-rooted")] + args, cwd=self.box.root,
                                        env=self.box.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=as_user)
                try:
                    self.assertTrue(asked.wait(30), "no login request")
                    self.assertIsNone(proc.poll())
                    self.assertEqual(os.stat("/proc/%d/status" % proc.pid).st_uid, 0)
                finally:
                    answered.set()
                    proc.wait(30)


class HostileFiles(HostileCase):
    tool = "tavrin-merge"

    def test_input_files(self):
        fifo = self.box.path("fifo")
        os.mkfifo(fifo, 0o600)
        big = self.box.path("big.json")
        with open(big, "w") as f:
            f.truncate(CAP + 1)
        self.box.write("deep.json", '{"attributes":{"a":' + "[" * 100000 + "]" * 100000 + "}}")
        self.box.write("plain.json", '{"firstName":"New"}')
        cant = "Cant prepare data from a JSON file, check the file\n"
        unreadable = "cannot read the input file: "
        cases = [
            ("deep nesting", "deep.json", "deep.json: " + TOO_DEEP),
            ("device", "/dev/zero", unreadable + "/dev/zero: not a regular file but a device or other special file"),
            ("directory", "etc", unreadable + "etc: not a regular file but a directory"),
            ("too large", big, unreadable + big + ": larger than 67108864 bytes"),
            # A FIFO without a writer reads as an empty file, which is no JSON object.
            ("FIFO", fifo, fifo + ": not JSON: unexpected end at byte 1"),
        ]
        for name, path, cause in cases:
            with self.subTest(name):
                open(self.box.log_file, "w").close()
                r, _ = self.run_tool("-user", "alice", "-filename", path)
                self.assertEqual(self.outcome(r), (1, cant, [], cause), r)
        self.assertEqual([q for q in self.server.requests if q["method"] == "PUT"], [])

    def test_input_from_a_pipe(self):
        binary = os.path.join(BIN_DIR, "tavrin-merge-rooted")
        proc = subprocess.run([binary, "-user", "alice", "-filename", "/dev/stdin"], cwd=self.box.root,
                              input='{"lastName":"Piped"}', capture_output=True, text=True, env=self.box.env)
        self.assertEqual(proc.returncode, 0, proc)
        put, = [q for q in self.server.requests if q["method"] == "PUT"]
        self.assertEqual(json.loads(put["body"])["lastName"], "Piped")

    def test_small_files(self):
        key = self.box.path("etc/omber/.keycloak.key")
        creds = self.box.path("etc/omber/.keycloak.conf")
        conf = self.box.path("etc/tavrin/tavrin-client.conf")
        cases = [
            ("key file is a FIFO", key, "Please put the key file for Keycloak by calling sealmint\n",
             ["Error opening key file"],
             "cannot read the key file: ./etc/omber/.keycloak.key: not a regular file but a FIFO"),
            ("credentials file is a FIFO", creds,
             "Error: opening conf file\nPlease put the right configuration file for Keycloak by calling sealmint\n",
             ["Error: opening conf file"],
             "cannot read the credentials file: ./etc/omber/.keycloak.conf: not a regular file but a FIFO"),
            ("configuration is a FIFO", conf, "", [],
             "./etc/tavrin/tavrin-client.conf: not a regular file but a FIFO"),
        ]
        for name, path, out, entries, cause in cases:
            with self.subTest(name):
                self.box.seal()
                self.box.config(self.server.endpoint)
                open(self.box.log_file, "w").close()
                os.remove(path)
                os.mkfifo(path, 0o600)
                try:
                    r, _ = self.run_tool("-user", "alice", "-filename", "x.json")
                finally:
                    os.remove(path)
                self.assertEqual(self.outcome(r)[:2], (1, out), r)
                if path != conf:
                    self.assertEqual(self.outcome(r)[2:], (entries, cause), r)
                else:
                    self.assertIn(cause, r.err, r)
        self.assertEqual(self.server.requests, [])


if __name__ == "__main__":
    unittest.main()
