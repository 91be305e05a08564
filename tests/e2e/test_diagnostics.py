"""Failures an administrator can diagnose, through both tools: for each fault the
standard output and exit status the tools always had, the one cause line on
standard error (also the log's last entry), and no secret anywhere."""

import os
import re
import socket
import threading
import time

from harness import ALICE, DAVE, KeycloakDouble, ToolCase, sample_fixture
from test_ca import make_test_ca
from test_network import Tls

AUTH_FAILED = "Error: authentication failed. Make sure the Username and Password are correct\n"
NO_RESPONSE = "Login failed, check the connection, client.Do()"
NOT_200 = "Error: status code is not 200 OK"
UNREADABLE = "Error while reading body"
LOGOUT_PATH = "/realms/master/protocol/openid-connect/logout"
TOKEN_PATH = "/realms/master/protocol/openid-connect/token"
# Connect seconds, low-speed bytes per second, low-speed seconds, total seconds.
SHORT_LIMITS = "2 1024 2 5\n"


class SilentServer:
    """Accepts connections on 127.0.0.1 and then misbehaves: never answers
    ("accept"), sends only a status line ("status"), trickles a body a byte at a
    time ("trickle"), sends fast enough but never ends ("endless"), or never
    accepts at all with a full queue ("full")."""

    def __init__(self, mode):
        self.mode = mode
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.closing = threading.Event()
        self.held = []
        if mode == "full":
            self.sock.listen(0)
            for _ in range(3):
                c = socket.socket()
                c.setblocking(False)
                try:
                    c.connect(("127.0.0.1", self.port))
                except BlockingIOError:
                    pass
                self.held.append(c)
        else:
            self.sock.listen(8)
            threading.Thread(target=self.serve, daemon=True).start()

    @property
    def endpoint(self):
        return "http://127.0.0.1:%d" % self.port

    def serve(self):
        self.sock.settimeout(0.1)
        while not self.closing.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.held.append(conn)
            threading.Thread(target=self.misbehave, args=(conn,), daemon=True).start()

    def misbehave(self, conn):
        try:
            conn.recv(65536)
            if self.mode == "status":
                conn.sendall(b"HTTP/1.1 200 OK\r\n")
            elif self.mode in ("trickle", "endless"):
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 60000000\r\n\r\n")
            while not self.closing.wait(0.5):
                if self.mode == "trickle":
                    conn.sendall(b" ")
                elif self.mode == "endless":
                    conn.sendall(b" " * 4096)
        except OSError:
            pass

    def close(self):
        self.closing.set()
        for c in self.held:
            c.close()
        self.sock.close()


class Diagnostics(ToolCase):
    def fixture(self):
        f = sample_fixture()
        demo = f["realms"]["demo"]
        for u in demo["users"]:
            if u["username"] == "dave":
                u["attributes"] = {"note": ["first line\nEMAIL=forged\r\x1b[0m"], "path": ["C:\\dir"],
                                   "c1": ["a\u009b31mb\u0085c"]}
                u["groups"] = ["g-odd"]
            if u["username"] == "bob":
                # Two attributes that report as one key, and two groups named staff.
                u["attributes"] = {"team": ["blue"], "Team": ["red"]}
                u["groups"] = ["g-staff", "g-eng-staff"]
        demo["groups"].append({"id": "g-odd", "name": "odd\ngroups:admins,id=g-admins",
                               "attributes": {"k": ["v"]}})
        return f

    def setUp(self):
        super().setUp()
        self.box.write("etc/tavrin/test-http-limits", SHORT_LIMITS)
        self.other = KeycloakDouble(sample_fixture(), address="127.0.0.2")
        self.other.__enter__()
        self.addCleanup(self.other.close)
        self.other_port = KeycloakDouble(sample_fixture())
        self.other_port.__enter__()
        self.addCleanup(self.other_port.close)

    def fresh_log(self, tool):
        self.box.tool = tool
        os.makedirs(self.box.path("var/log/" + tool), exist_ok=True)
        open(self.box.log_file, "w").close()

    def query(self, *args, **kw):
        self.fresh_log("tavrin-query")
        return self.run_tool(*(args or ("-user", "alice", "email")), **kw)

    def merge(self, content='{"firstName":"Alicia"}', *args, filename="in.json", **kw):
        self.fresh_log("tavrin-merge")
        if content is not None:
            self.box.write(filename, content)
        return self.run_tool(*(args or ("-user", "alice", "-filename", filename)), **kw)

    def silent(self, mode):
        server = SilentServer(mode)
        self.addCleanup(server.close)
        self.box.config(server.endpoint)
        return server

    def redirect(self, operation, status, target, times=None):
        self.double.fail(operation, status=status, body="", headers={"Location": target}, times=times)

    def check(self, r, rc, out, err, entries=None):
        """Exit status, standard output and the whole of standard error, each line
        exact or matching a pattern; the cause is also the log's last entry."""
        self.assertEqual((r.rc, r.out), (rc, out), r)
        lines = r.err.splitlines()
        self.assertEqual(len(lines), len(err), r)
        for line, want in zip(lines, err):
            if isinstance(want, re.Pattern):
                self.assertRegex(line, want, r)
            else:
                self.assertEqual(line, want, r)
        if entries is not None:
            self.assertEqual(r.entries(), entries, r)
        self.assertNoSecrets(r)
        for line in r.log.splitlines():
            self.assertRegex(line, r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [^\x00-\x1f\x7f]*$")

    # --- the table ----------------------------------------------------------

    def test_transport_failures(self):
        no_answer = [NO_RESPONSE, "Error by receiving auth data"]
        broken = [UNREADABLE, "Error by receiving auth data"]
        slow = re.compile(r"^tavrin-query: login failed: Operation too slow\. Less than 1024 "
                          r"bytes/sec transferred the last 2 seconds$")
        # Once the status line is in, the answer counts as arrived and broken off.
        slow_body = re.compile(r"^tavrin-query: login failed: the answer broke off: Operation too slow\. "
                               r"Less than 1024 bytes/sec transferred the last 2 seconds$")
        rows = [
            ("connection refused", lambda: self.box.config("http://127.0.0.1:9"),
             re.compile(r"^tavrin-query: login failed: Failed to connect to 127\.0\.0\.1 port 9 "
                        r"after \d+ ms: (Couldn't connect to server|Connection refused)$"), no_answer),
            ("name that does not resolve", lambda: self.box.config("http://nosuch.invalid"),
             "tavrin-query: login failed: Could not resolve host: nosuch.invalid", no_answer),
            ("server that never accepts", lambda: self.silent("full"),
             re.compile(r"^tavrin-query: login failed: Failed to connect to 127\.0\.0\.1 port \d+ "
                        r"after 2\d\d\d ms: Timeout was reached$"), no_answer),
            ("server that accepts and never answers", lambda: self.silent("accept"), slow, no_answer),
            ("status line only", lambda: self.silent("status"), slow_body, broken),
            ("trickle", lambda: self.silent("trickle"), slow_body, broken),
            ("endless answer", lambda: self.silent("endless"),
             re.compile(r"^tavrin-query: login failed: the answer broke off: Operation timed out after "
                        r"5\d\d\d milliseconds with \d+ out of 60000000 bytes received$"), broken),
        ]
        for name, prepare, err, entries in rows:
            with self.subTest(name):
                prepare()
                started = time.monotonic()
                r = self.query()
                self.assertLess(time.monotonic() - started, 30)
                self.check(r, 2, AUTH_FAILED, [err], entries)

    def test_connection_failures_through_a_proxy(self):
        refused = r"Failed to connect to 127\.0\.0\.1 port 9 after \d+ ms: (Couldn't connect to server|Connection refused)"
        rows = [
            ("http_proxy", "http://127.0.0.1:9", self.double.endpoint, "http://127.0.0.1:9"),
            ("http_proxy", "http://ops:s3cr3t@127.0.0.1:9", self.double.endpoint, "http://127.0.0.1:9"),
            ("all_proxy", "127.0.0.1:9", self.double.endpoint, "127.0.0.1:9"),
            ("http_proxy", "http://127.0.0.1:9 no_proxy=example.org", self.double.endpoint,
             "http://127.0.0.1:9"),
            ("https_proxy", "http://127.0.0.1:9", "https://127.0.0.1:%d" % self.double.port,
             "http://127.0.0.1:9"),
        ]
        for variable, value, endpoint, shown in rows:
            with self.subTest(variable=variable, value=value):
                self.box.config(endpoint)
                value, _, elsewhere = value.partition(" no_proxy=")
                r = self.query(env={variable: value, "no_proxy": elsewhere})
                cause = re.compile("^tavrin-query: login failed: %s; the proxy %s comes from %s in the "
                                   "environment$" % (refused, re.escape(shown), variable))
                self.check(r, 2, AUTH_FAILED, [cause], [NO_RESPONSE, "Error by receiving auth data"])
                self.assertNotIn("s3cr3t", r.err + r.log)
        # Without a proxy the cause names none.
        self.box.config("http://127.0.0.1:9")
        r = self.query(env={"http_proxy": "http://127.0.0.1:9", "no_proxy": "127.0.0.1"})
        self.check(r, 2, AUTH_FAILED, [re.compile("^tavrin-query: login failed: %s$" % refused)],
                   [NO_RESPONSE, "Error by receiving auth data"])

    def test_merge_gives_up_on_a_silent_server(self):
        self.silent("accept")
        r = self.merge()
        self.check(r, 1, AUTH_FAILED, ["tavrin-merge: login failed: Operation too slow. Less than 1024 "
                                       "bytes/sec transferred the last 2 seconds"],
                   [NO_RESPONSE, "Error by receiving auth data"])

    def test_statuses_with_the_servers_words(self):
        forbidden = dict(status=403, body='{"error":"HTTP 403 Forbidden"}')
        lacks = " (HTTP 403 Forbidden); the admin user needs the role view-users for this"
        reseal = "; seal it again: tavrin-seal -user admin -force"
        rows = [
            ("login refused", "token", None, ("-user", "alice", "email"), 2, AUTH_FAILED,
             "login failed: status 400 (invalid_grant: Invalid user credentials)" + reseal,
             [NOT_200, "Error by receiving auth data"]),
            ("login refused by an older server", "token",
             dict(status=401, body='{"error":"invalid_grant","error_description":"Invalid user credentials"}'),
             ("-user", "alice", "email"), 2, AUTH_FAILED,
             "login failed: status 401 (invalid_grant: Invalid user credentials)" + reseal,
             [NOT_200, "Error by receiving auth data"]),
            ("login of a disabled admin", "token",
             dict(status=400, body='{"error":"invalid_grant","error_description":"Account disabled"}'),
             ("-user", "alice", "email"), 2, AUTH_FAILED,
             "login failed: status 400 (invalid_grant: Account disabled)",
             [NOT_200, "Error by receiving auth data"]),
            ("403 on search", "user_search", forbidden, ("-user", "alice", "email"), 3, "",
             "user search failed: status 403" + lacks, [NOT_200, "Error by receiving user data"]),
            ("403 on groups", "user_groups", forbidden, ("-user", "alice", "groups"), 1, "",
             "user's groups failed: status 403" + lacks, [NOT_200, "Error by receiving group data"]),
        ]
        for name, operation, fault, args, rc, out, cause, entries in rows:
            with self.subTest(name):
                self.double.state.faults.clear()
                if fault:
                    self.double.fail(operation, **fault)
                else:
                    self.box.seal(password="not the password")
                r = self.query(*args)
                self.box.seal()
                self.check(r, rc, out, ["tavrin-query: " + cause], entries)

    def test_lookups_that_find_nobody(self):
        rows = [
            ("404 realm", "nosuch", "alice", "user search failed: status 404 (Realm not found.): realm nosuch "
             "does not exist on %s; correct -realm or the client configuration" % self.double.endpoint,
             [NOT_200, "Error by receiving user data"]),
            ("unknown user", "demo", "nobody", "no enabled user named nobody in realm demo",
             ["Error, user_data is empty"]),
            # Asked for once more without the filter, the disabled record is found.
            ("disabled user", "demo", "carol",
             "carol exists in realm demo but is disabled (add -include-disabled to report it)",
             ["Error, user_data is empty"]),
            ("realm with a slash", "demo/x", "alice",
             "user search failed: status 404 (Realm not found.): realm demo/x does not exist on %s; correct "
             "-realm or the client configuration" % self.double.endpoint, [NOT_200, "Error by receiving user data"]),
        ]
        for name, realm, user, cause, entries in rows:
            with self.subTest(name):
                self.box.config(self.double.endpoint, realm)
                before = len(self.double.requests)
                r = self.query("-user", user, "email")
                self.check(r, 3, "", ["tavrin-query: " + cause], entries)
                if realm == "demo/x":
                    self.assertEqual(self.double.requests[before + 1]["path"].split("?")[0],
                                     "/admin/realms/demo%2Fx/users/")
        self.box.config(self.double.endpoint)
        r = self.merge('{"firstName":"X"}', "-user", "nobody", "-filename", "in.json")
        self.check(r, 1, "", ["tavrin-merge: no enabled user named nobody in realm demo"],
                   [UNREADABLE, "Error by receiving user data"])

    def test_refused_updates(self):
        rows = [
            ("403 on update", dict(status=403, body='{"error":"HTTP 403 Forbidden"}'), None, 403,
             "update failed: status 403 (HTTP 403 Forbidden); the admin user needs the role "
             "manage-users for this"),
            ("409 with errorMessage", None, '{"email":"bob@example.org"}', 409,
             "update failed: status 409 (User exists with same email)"),
            ("user name change in a realm that forbids it", None, '{"username":"alicia"}', 400,
             "update failed: status 400 (error-user-attribute-read-only); the realm does not let "
             "administrators edit user names"),
        ]
        for u in self.double.state.realms["demo"]["users"].values():
            if u["username"] == "bob":
                u["email"] = "bob@example.org"
        for name, fault, content, status, cause in rows:
            with self.subTest(name):
                self.double.state.faults.clear()
                if fault:
                    self.double.fail("update", **fault)
                text = "Error: status code is %d " % status
                r = self.merge(content or '{"firstName":"Alicia"}')
                self.check(r, 1, text + "\nError by sending data\n", ["tavrin-merge: " + cause], [text])

    def test_redirected_logins_keep_the_password_home(self):
        token = lambda base: base + TOKEN_PATH  # noqa: E731
        rows = [
            ("307 to another host", 307, token(self.other.endpoint), self.other),
            ("308 to another port", 308, token(self.other_port.endpoint), self.other_port),
            ("301 on the same host", 301, token(self.double.endpoint), None),
        ]
        for name, status, target, elsewhere in rows:
            with self.subTest(name):
                self.double.state.faults.clear()
                self.redirect("token", status, target)
                r = self.query()
                cause = ("tavrin-query: login failed: the server redirected the login to %s (status %d); "
                         "set that as the endpoint" % (target, status))
                self.check(r, 2, AUTH_FAILED, [cause], [NO_RESPONSE, "Error by receiving auth data"])
                if elsewhere is not None:
                    self.assertEqual(elsewhere.requests, [])
        self.double.state.faults.clear()
        self.redirect("token", 307, token(self.double.endpoint), times=1)
        r = self.query()
        self.check(r, 0, "result for alice:\nEMAIL=alice@example.org\n", [], [])
        self.assertEqual([q["method"] for q in self.double.requests[-4:]], ["POST", "POST", "GET", "POST"])
        self.assertEqual(self.double.requests[-1]["path"], LOGOUT_PATH)

    def test_redirected_updates_keep_the_record_home(self):
        own = self.double.endpoint + "/admin/realms/demo/users/" + ALICE
        rows = [
            ("307 to another host", 307, self.other.endpoint + "/admin/realms/demo/users/" + ALICE,
             self.other),
            ("308 to another port", 308, self.other_port.endpoint + "/admin/realms/demo/users/" + ALICE,
             self.other_port),
            ("301 on the same host", 301, own, None),
            ("307 to another user on the same host", 307,
             self.double.endpoint + "/admin/realms/demo/users/" + DAVE, None),
        ]
        for name, status, target, elsewhere in rows:
            with self.subTest(name):
                self.double.state.faults.clear()
                self.redirect("update", status, target)
                r = self.merge()
                cause = ("tavrin-merge: update failed: the server redirected the update to %s "
                         "(status %d); nothing was sent there" % (target, status))
                self.check(r, 1, NO_RESPONSE + "\nError by sending data\n", [cause], [NO_RESPONSE])
                if elsewhere is not None:
                    self.assertEqual(elsewhere.requests, [])
        self.assertEqual(self.double.user("demo", ALICE)["firstName"], "Alice")
        self.assertEqual(self.double.user("demo", DAVE)["firstName"], "Dave")
        self.assertEqual([q["path"] for q in self.double.requests if q["method"] == "PUT"],
                         ["/admin/realms/demo/users/" + ALICE] * len(rows))
        self.double.state.faults.clear()
        self.redirect("update", 308, own, times=1)
        r = self.merge()
        self.check(r, 0, "", [], ["Updated user alice (ID %s): fields firstName; attributes none" % ALICE])
        self.assertEqual(self.double.user("demo", ALICE)["firstName"], "Alicia")

    def test_standard_output_full_or_closed(self):
        def broken_pipe(run):
            read_end, write_end = os.pipe()
            os.close(read_end)
            try:
                return run(stdout=write_end)
            finally:
                os.close(write_end)

        def unstored(**kw):
            # The read-back after the 204 prints a line for the attribute the server dropped.
            self.double.state.realms["demo"]["profile"] = {"declared": []}
            return self.merge('{"attributes":{"room":"7"}}', **kw)

        updated = "Updated user alice (ID %s): fields none; attributes room" % ALICE
        not_stored = ("tavrin-merge: the update was accepted, but the server did not store 1 value "
                      "of the input; the unmanaged attribute policy is set in the admin console "
                      "under Realm settings > General > Unmanaged Attributes")
        rows = [
            ("full", lambda: self.query(stdout=full), 1,
             ["tavrin-query: write standard output: no space left on device"], []),
            ("closed", lambda: self.query(stdout=None, close_stdout=True), 0, [], []),
            ("broken pipe", lambda: broken_pipe(self.query), 1,
             ["tavrin-query: write standard output: broken pipe"], []),
            # The audit entry of an applied update is logged before anything is printed.
            ("broken pipe after an update", lambda: broken_pipe(unstored), 1,
             [not_stored, "tavrin-merge: write standard output: broken pipe"], None),
        ]
        full = open("/dev/full", "w")
        self.addCleanup(full.close)
        for name, run, rc, err, entries in rows:
            with self.subTest(name):
                r = run()
                self.check(r, rc, None, err, entries)
                if entries is None:
                    self.assertEqual(r.log_messages()[0], updated, r)
                    self.assertEqual(r.log_messages()[-2:], [l.split(": ", 1)[1] for l in err], r)

    def test_report_and_log_lines_cannot_be_forged(self):
        r = self.query("-user", "dave", "note", "path", "groups", "groups_attributes")
        self.check(r, 0, "result for dave:\nNOTE=first line\\nEMAIL=forged\\r\\x1b[0m\nPATH=C:\\dir\n"
                         "group_attributes:odd\\ngroups:admins,id=g-admins,attribute:k=[v]\n"
                         "groups:odd\\ngroups:admins,id=g-admins,id=g-odd\n", [], [])
        r = self.query("-user", "al\nice", "email")
        self.check(r, 3, "", ["tavrin-query: no enabled user named al\\nice in realm demo"],
                   ["Error, user_data is empty"])
        r = self.merge(None, "-user", "alice", "-filename", "in\nput.json")
        self.check(r, 1, "Cant prepare data from a JSON file, check the file\n",
                   ["tavrin-merge: cannot read the input file: open in\\nput.json: no such file or directory"],
                   [])
        # C1 control characters (U+0080 to U+009F) act on some terminals as well.
        r = self.query("-user", "dave", "c1")
        self.check(r, 0, "result for dave:\nC1=a\\xc2\\x9b31mb\\xc2\\x85c\n", [], [])
        r = self.query("-user", "al\u0085ice", "email")
        self.check(r, 3, "", ["tavrin-query: no enabled user named al\\xc2\\x85ice in realm demo"],
                   ["Error, user_data is empty"])
        # Warnings and the lines naming values the server did not store stay one line too.
        r = self.merge('{"fi\\nrst":"X","email":"alice@example.org"}')
        self.check(r, 0, "", ["Warning: input key fi\\nrst has no effect"],
                   ["Warning: input key fi\\nrst has no effect",
                    "Updated user alice (ID %s): fields email; attributes none" % ALICE])
        self.double.state.realms["demo"]["profile"] = {"declared": []}
        r = self.merge('{"attributes":{"ro\\u009bom":"7"}}')
        self.assertEqual(r.rc, 1, r)
        self.assertRegex(r.out, r"^Error: the server did not store attribute ro\\xc2\\x9bom;[^\n]*\n$")

    def test_silent_no_ops_and_dead_ends_warn(self):
        nothing = "Warning: item %s matched no field, attribute or group keyword of any user reported"
        staff = ("Warning: groups g-staff and g-eng-staff share the name staff; their report lines "
                 "collapse into one, the later group's standing")
        rows = [
            ("search without -user", self.query, ("email", "groups"), 3, "",
             ["Warning: no -user given; the empty user name is looked up"]),
            ("search without items", self.query, ("-user", "alice"), 0, "",
             ["Warning: no item names given; nothing is reported"]),
            ("-attributes with a comma", self.query, ("-user", "alice", "-attributes", "email,groups"), 0, "",
             ["Warning: -attributes takes one item name; email,groups is requested as one name",
              nothing % "email,groups"]),
            ("misspelt item", self.query, ("-user", "alice,bob", "emial", "email"), 0,
             "result for alice:\nEMAIL=alice@example.org\n\nresult for bob:\nEMAIL=\n", [nothing % "emial"]),
            ("attributes is never reported", self.query, ("-user", "alice", "attributes", "email"), 0,
             "result for alice:\nEMAIL=alice@example.org\n", [nothing % "attributes"]),
            ("an item only one user has", self.query, ("-user", "bob,alice", "department", "floor"), 0,
             "result for alice:\nDEPARTMENT=sales\nFLOOR=3\n", []),
            ("attribute names that differ in case", self.query, ("-user", "bob", "team", "Team"), 0,
             "result for bob:\nTEAM=blue\n",
             ["Warning: attributes Team and team are both reported as TEAM; the value of team stands"]),
            ("two groups of one name", self.query, ("-user", "bob", "groups"), 0,
             "result for bob:\ngroups:staff,id=g-eng-staff\n", [staff]),
            ("their attributes", self.query, ("-user", "bob", "groups_attributes"), 0,
             "result for bob:\ngroup_attributes:staff,attribute:colour=[red blue]\n"
             "group_attributes:staff,attribute:floor=[5]\n", [staff]),
            ("update without -filename", lambda *a: self.merge(None, *a), ("-user", "alice"), 1,
             "Cant prepare data from a JSON file, check the file\n",
             ["Warning: no -filename given; there is no input file to read"]),
            ("empty name fields", self.merge, ('{"firstName":"","LastName":"","email":"alice@example.org"}',), 0,
             "", ["Warning: input key firstName is empty and has no effect",
                  "Warning: input key lastName is empty and has no effect"]),
        ]
        for name, run, args, rc, out, warnings in rows:
            with self.subTest(name):
                r = run(*args)
                self.assertEqual((r.rc, r.out), (rc, out), r)
                # The set-aside records of the empty name's lookup are warned about apart.
                lines = [line for line in r.err.splitlines()
                         if line.startswith("Warning: ") and "set aside" not in line]
                self.assertEqual(lines, warnings, r)
                logged = [m for m in r.log_messages() if m.startswith("Warning: ") and "set aside" not in m]
                self.assertEqual(logged, warnings, r)
                self.assertNoSecrets(r)

    def test_realm_line_with_an_inline_comment(self):
        self.box.write("etc/tavrin/tavrin-client.conf",
                       "endpoint = %s\nrealm = demo  # prod\n" % self.double.endpoint)
        r = self.query()
        self.check(r, 3, "", ['Warning: ./etc/tavrin/tavrin-client.conf: line 2 holds "#" and is ignored '
                              'whole; put the comment on a line of its own',
                              "tavrin-query: no enabled user named alice in realm master"],
                   ["Error, user_data is empty"])
        # The commented template the package installs, its commented-out settings
        # included, gives no warning; a setting line with a trailing comment still does.
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "packaging", "tavrin-client.conf")) as f:
            template = f.read()
        self.box.write("etc/tavrin/tavrin-client.conf", template + "  # the server\nendpoint = %s\n"
                       "realm = demo\n" % self.double.endpoint)
        r = self.query()
        self.check(r, 0, "result for alice:\nEMAIL=alice@example.org\n", [], [])

    def test_input_files(self):
        rows = [
            ("trailing comma", '{"firstName":"X",}',
             "in.json: not JSON: expected a key at byte 18"),
            ("top-level array", '[{"firstName":"X"}]', "in.json: the input is not a JSON object"),
        ]
        for name, content, cause in rows:
            with self.subTest(name):
                r = self.merge(content)
                self.check(r, 1, "Cant prepare data from a JSON file, check the file\n",
                           ["tavrin-merge: " + cause], [])
                self.assertEqual([q for q in self.double.requests if q["method"] == "PUT"], [])
        r = self.merge('{"fristName":"X","email":"alice@example.org"}')
        self.check(r, 0, "", ["Warning: input key fristName has no effect"],
                   ["Warning: input key fristName has no effect",
                    "Updated user alice (ID %s): fields email; attributes none" % ALICE])
        r = self.merge("{}")
        self.check(r, 0, "", [], ["Updated user alice (ID %s): fields none; attributes none" % ALICE])

    def test_sub_path_server(self):
        sub = sample_fixture()
        sub["base_path"] = "/auth"
        with KeycloakDouble(sub) as double:
            self.box.config(double.endpoint)
            r = self.query()
            self.check(r, 0, "result for alice:\nEMAIL=alice@example.org\n", [], [])
            self.assertEqual(double.requests[0]["path"], "/auth" + TOKEN_PATH)


class TlsDiagnostics(ToolCase):
    """Certificates: an unknown CA for every user; a name mismatch and a redirect
    to plain http need the test CA trusted, which needs root (see test_network)."""

    def setUp(self):
        super().setUp()
        self.tls_dir = self.box.path("tls")
        make_test_ca(self.tls_dir)

    def private_trust(self):
        return Tls.private_trust(self)

    def https_double(self, name):
        p = os.path.join(self.tls_dir, name)
        double = KeycloakDouble(sample_fixture(), tls=(p + ".pem", p + ".key"))
        double.__enter__()
        self.addCleanup(double.close)
        self.box.config(double.endpoint)
        return double

    def run_checked(self, rc, out, cause, wrapper=()):
        r = self.run_tool("-user", "alice", "email", wrapper=wrapper)
        self.assertEqual((r.rc, r.out), (rc, out), r)
        self.assertEqual(r.err_lines(), [cause], r)
        self.assertNoSecrets(r)
        return r

    def test_untrusted_certificate(self):
        self.https_double("right")
        r = self.run_checked(2, AUTH_FAILED, "tavrin-query: login failed: SSL certificate problem: "
                                             "unable to get local issuer certificate")
        self.assertEqual(r.entries(), [NO_RESPONSE, "Error by receiving auth data"])

    def test_certificate_for_another_host(self):
        wrapper = self.private_trust()
        self.https_double("wrong")
        self.run_checked(2, AUTH_FAILED, "tavrin-query: login failed: SSL: no alternative certificate "
                                         "subject name matches target host name '127.0.0.1'", wrapper)

    def test_login_redirected_from_https_to_http(self):
        wrapper = self.private_trust()
        tls = self.https_double("right")
        target = self.double.endpoint + TOKEN_PATH
        tls.fail("token", status=307, body="", headers={"Location": target})
        self.run_checked(2, AUTH_FAILED, "tavrin-query: login failed: the server redirected the login "
                                         "to %s (status 307); set that as the endpoint" % target, wrapper)
        self.assertEqual(self.double.requests, [])
