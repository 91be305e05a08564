"""The server session of a run: ended at the end of every run that logged in,
against the double."""

import os
import urllib.parse

from harness import KeycloakDouble, ToolCase, sample_fixture

TOKEN_PATH = "/realms/master/protocol/openid-connect/token"
LOGOUT_PATH = "/realms/master/protocol/openid-connect/logout"
ALICE_EMAIL = "result for alice:\nEMAIL=alice@example.org\n"
LEFT_OPEN = "; the session stays on the server until it idles out"


def form(request):
    return {k: v[0] for k, v in urllib.parse.parse_qs(request["body"].decode()).items()}


class SessionCase(ToolCase):
    def setUp(self):
        super().setUp()
        os.makedirs(self.box.path("var/log/tavrin-merge"))
        self.box.write("in.json", '{"lastName":"Ended"}')

    def run_as(self, tool, *args):
        open(self.box.log_file, "w").close()
        log = self.box.path("var/log/%s/info.log" % tool)
        open(log, "w").close()
        r = self.box.run(*args, tool=tool)
        with open(log) as f:
            r.log = f.read()
        return r

    def grants(self, kind):
        return [form(q) for q in self.double.requests
                if q["path"] == TOKEN_PATH and form(q).get("grant_type") == kind]

    def logouts(self):
        return [q for q in self.double.requests if q["path"] == LOGOUT_PATH]


class Logout(SessionCase):
    RUNS = [
        # tool, arguments, exit status, standard output
        ("tavrin-query", ("-user", "alice", "email"), 0, ALICE_EMAIL),
        ("tavrin-query", ("-user", "nobody", "email"), 3, ""),
        ("tavrin-merge", ("-user", "alice", "-filename", "in.json"), 0, ""),
        ("tavrin-merge", ("-user", "alice", "-filename", "missing.json"), 1,
         "Cant prepare data from a JSON file, check the file\n"),
        ("tavrin-merge", ("-user", "nobody", "-filename", "in.json"), 1, ""),
    ]

    def test_every_run_that_logged_in_ends_its_session(self):
        for tool, args, rc, out in self.RUNS:
            with self.subTest(tool=tool, args=args):
                before = len(self.double.requests)
                r = self.run_as(tool, *args)
                self.assertEqual((r.rc, r.out), (rc, out), r)
                self.assertNotIn("Warning: logout", r.err)
                sent = self.double.requests[before:]
                self.assertEqual(sent[-1]["path"], LOGOUT_PATH)
                self.assertEqual(len([q for q in sent if q["path"] == LOGOUT_PATH]), 1)
                # The refresh token of this run's login, the newest the double issued.
                self.assertEqual(form(sent[-1]), {"client_id": "admin-cli",
                                                  "refresh_token": list(self.double.state.refresh_tokens)[-1]})
                self.assertEqual(self.double.state.open_sessions(), 0)
                self.assertNoSecrets(r)
        self.assertEqual(self.double.connections, len(self.RUNS))

    def test_no_logout_without_a_session(self):
        rows = [
            ("a refused login", {"status": 401, "body": '{"error":"invalid_grant"}'}, 2),
            ("a login answer without a refresh token", {"body": '{"access_token":"eyJplain"}'}, 0),
        ]
        for name, fault, rc in rows:
            with self.subTest(name):
                self.double.state.requests.clear()
                self.double.fail("token", times=1, **fault)
                if rc == 0:
                    self.double.state.grant("eyJplain")
                r = self.run_as("tavrin-query", "-user", "alice", "email")
                self.assertEqual(r.rc, rc, r)
                self.assertEqual(self.logouts(), [])

    def test_a_failed_logout_only_adds_a_log_entry_and_a_warning(self):
        with KeycloakDouble(sample_fixture(), address="127.0.0.2") as other:
            elsewhere = "http://127.0.0.2:%d%s" % (other.port, LOGOUT_PATH)
            rows = [
                ("a server error", {"status": 500, "body": '{"error":"unknown_error"}'},
                 "logout failed: status 500 (unknown_error)"),
                ("a refused refresh token", {"status": 400, "body": '{"error":"invalid_grant",'
                                             '"error_description":"Invalid refresh token"}'},
                 "logout failed: status 400 (invalid_grant: Invalid refresh token)"),
                ("the logout page instead", {"status": 200, "body": "<html></html>"},
                 "logout failed: status 200"),
                # Dropped on the kept-alive connection, the logout is sent once more on a new one.
                ("no answer", {"drop": "before_status", "times": 2},
                 "logout failed: Empty reply from server"),
                ("a redirect to another host", {"status": 307, "headers": {"Location": elsewhere}},
                 "logout failed: the server redirected the logout to %s (status 307); "
                 "nothing was sent there" % elsewhere),
            ]
            for name, fault, cause in rows:
                for tool, args, rc, out in (self.RUNS[0], self.RUNS[3]):
                    with self.subTest(name, tool=tool):
                        self.double.fail("logout", **dict({"times": 1}, **fault))
                        r = self.run_as(tool, *args)
                        self.assertEqual((r.rc, r.out), (rc, out), r)
                        warning = "Warning: " + cause + LEFT_OPEN
                        self.assertEqual(r.err.splitlines()[-1], warning, r)
                        self.assertEqual(r.log_messages()[-2:], ["Error by ending the session", warning])
                        self.assertNoSecrets(r)
                        self.double.state.faults.clear()
            self.assertEqual(other.requests, [])

