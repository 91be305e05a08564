"""The server session of a run: ended at the end of every run that logged in,
and its access token renewed when it runs out, against the double."""

import json
import os
import urllib.parse

from harness import ADMIN_PASSWORD, KeycloakDouble, ToolCase, sample_fixture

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
        self.box.write("in.json", '{"lastName":"Renewed"}')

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

    def shorten_margin(self, milliseconds):
        """The test builds renew a token with less than this left instead of 10 s, so that a
        renewal comes in a fraction of a second."""
        self.box.write("etc/tavrin/test-renewal-margin", "%d\n" % milliseconds)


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


class Renewal(SessionCase):
    def test_a_token_about_to_run_out_is_renewed_before_the_request(self):
        # Renewed when less than 0.6 s are left: here before every request after the first 0.4 s.
        query = ("-user", "alice,bob,alice,bob", "email", "groups")
        report = self.run_as("tavrin-query", *query).out
        self.shorten_margin(600)
        self.double.state.token_lifespan = 1
        self.double.state.delay = 0.25
        rows = [
            ("tavrin-query", query, report),
            ("tavrin-merge", ("-user", "alice", "-filename", "in.json"), ""),
        ]
        for tool, args, out in rows:
            with self.subTest(tool):
                self.double.state.requests.clear()
                r = self.run_as(tool, *args)
                self.assertEqual((r.rc, r.out, r.err), (0, out, ""), r)
                self.assertEqual(len(self.grants("password")), 1)
                refreshed = self.grants("refresh_token")
                self.assertGreaterEqual(len(refreshed), 1)
                # Each renewal sends the newest refresh token, and so does the logout.
                issued = [t for t in self.double.state.refresh_tokens]
                self.assertEqual([g["refresh_token"] for g in refreshed],
                                 issued[-len(refreshed) - 1:-1])
                self.assertEqual(form(self.logouts()[-1])["refresh_token"], issued[-1])
                self.assertEqual(self.double.state.open_sessions(), 0)
                self.assertNoSecrets(r)
        self.assertEqual(self.double.user("demo", "7c1f3a52-1b0e-4c57-9d65-0a4f6d2e8b11")["lastName"],
                         "Renewed")

    def test_a_401_after_the_lifetime_is_renewed_once_and_sent_again(self):
        # The lookup leaves with 1 s left and is refused 0.7 s later, under the 0.5 s margin.
        self.shorten_margin(500)
        self.double.state.token_lifespan = 1
        self.double.state.method_delays = {"GET": 0.7}
        self.double.fail("user_search", status=401, body='{"error":"HTTP 401 Unauthorized"}', times=1)
        r = self.run_as("tavrin-query", "-user", "alice", "email")
        self.assertEqual((r.rc, r.out, r.err), (0, ALICE_EMAIL, ""), r)
        searches = [q for q in self.double.requests if "/users/?username=alice" in q["path"]]
        self.assertEqual(len(searches), 2)
        self.assertNotEqual(searches[0]["headers"]["Authorization"], searches[1]["headers"]["Authorization"])
        self.assertEqual(len(self.grants("refresh_token")), 1)

    def test_a_401_within_the_lifetime_is_renewed_once_and_sent_again(self):
        self.double.fail("user_search", status=401, body='{"error":"HTTP 401 Unauthorized"}', times=1)
        r = self.run_as("tavrin-query", "-user", "alice", "email")
        self.assertEqual((r.rc, r.out, r.err), (0, ALICE_EMAIL, ""), r)
        self.assertEqual(len(self.grants("refresh_token")), 1)
        self.assertEqual(len(self.grants("password")), 1)
        self.assertEqual(len([q for q in self.double.requests if "/admin/" in q["path"]]), 2)

    def test_a_refused_renewal_logs_in_again(self):
        self.double.state.token_lifespan = 5
        rows = [
            ("a refused refresh token",
             {"status": 400, "body": '{"error":"invalid_grant","error_description":"Session not active"}'},
             "token renewal failed: status 400 (invalid_grant: Session not active)"),
            ("a renewed token with a control character",
             {"body": '{"access_token":"eyJbad\\u000d\\u000aX-Injected: 1","expires_in":5}'},
             "token renewal failed: the access token holds a control character"),
        ]
        for name, fault, cause in rows:
            with self.subTest(name):
                self.double.state.requests.clear()
                self.double.fail("refresh", times=1, **fault)
                r = self.run_as("tavrin-query", "-user", "alice", "email")
                self.assertEqual((r.rc, r.out), (0, ALICE_EMAIL), r)
                self.assertEqual(r.err, "Warning: " + cause + "; logging in again\n")
                self.assertEqual(len(self.grants("password")), 2)
                self.assertEqual(form(self.logouts()[-1])["refresh_token"],
                                 list(self.double.state.refresh_tokens)[-1])
                self.assertNotIn("X-Injected", str([q["header_list"] for q in self.double.requests]))
                self.assertNoSecrets(r)

    def test_a_failed_renewal_fails_the_request(self):
        self.double.state.token_lifespan = 5
        self.double.fail("refresh", times=1, status=400, body='{"error":"invalid_grant"}')
        self.double.fail("token", skip=1, times=1, status=503, body='{"error":"unavailable"}')
        r = self.run_as("tavrin-query", "-user", "alice", "email")
        self.assertEqual((r.rc, r.out), (3, ""), r)
        self.assertEqual(r.cause(), "user search failed: the access token could not be renewed: "
                                    "login failed: status 503 (unavailable)")
        self.assertEqual([q for q in self.double.requests if "/admin/" in q["path"]], [])
        # The first session is still ended.
        self.assertEqual(len(self.logouts()), 1)
        self.assertEqual(self.double.state.open_sessions(), 0)
        self.assertNoSecrets(r)


def batch_line(user, change):
    return json.dumps({"user": user, "merge": change})


class LostSessions(SessionCase):
    """A server restarted in the middle of a run has forgotten its sessions: the first
    request refused renews the login once, and every line after it is served."""

    USERS = ("alice", "bob", "dave", "alice", "bob", "dave")
    RUNS = [
        ("tavrin-query", ("-user", ",".join(USERS), "email")),
        ("tavrin-merge", ("-batch", "batch.jsonl")),
    ]

    def setUp(self):
        super().setUp()
        self.box.write("batch.jsonl", "".join(
            batch_line(user, {"attributes": {"team": "t%d" % i}}) + "\n" for i, user in enumerate(self.USERS)))

    def test_a_restart_renews_the_login_once(self):
        for tool, args in self.RUNS:
            normal = self.run_as(tool, *args)
            self.double.state.requests.clear()
            self.run_as(tool, *args)
            sent = len(self.double.requests)
            for name, countdown in (("before the first request", 2), ("in the middle", sent // 2)):
                with self.subTest(name, tool=tool):
                    self.double.state.requests.clear()
                    self.double.state.restart_countdown = countdown
                    r = self.run_as(tool, *args)
                    self.assertEqual((r.rc, r.out), (normal.rc, normal.out), r)
                    warnings = [line for line in r.err.splitlines() if "Warning" in line]
                    self.assertEqual(len(warnings), 1, r)
                    self.assertRegex(warnings[0], r"Warning: token renewal failed: status 400 "
                                     r"\(invalid_grant: Invalid refresh token\); logging in again$")
                    self.assertEqual(r.err.replace(warnings[0] + "\n", ""), normal.err, r)
                    self.assertEqual(len(self.grants("refresh_token")), 1)
                    self.assertEqual(len(self.grants("password")), 2)
                    # One request refused, sent once more after the renewal and the new login.
                    self.assertEqual(len(self.double.requests), sent + 3, r)
                    self.assertEqual(self.double.state.open_sessions(), 0)
                    self.assertNoSecrets(r)

    def test_a_server_that_refuses_every_token_fails_each_line_after_one_renewal(self):
        self.double.state.tokens_refused = True
        cause = "user search failed: status 401 (HTTP 401 Unauthorized)"
        rows = [
            # A failed search ends a search run, -keep-going or not.
            ("tavrin-query", ("-keep-going", "-user", "alice,bob,dave", "email"), 3,
             ["tavrin-query: " + cause]),
            ("tavrin-merge", ("-batch", "batch.jsonl"), 1,
             ["tavrin-merge: line %d (%s): %s" % (i + 1, user, cause) for i, user in enumerate(self.USERS)] +
             ["6 lines: 0 updated, 6 failed, 0 unchanged"]),
        ]
        for tool, args, rc, err in rows:
            with self.subTest(tool):
                self.double.state.requests.clear()
                r = self.run_as(tool, *args)
                self.assertEqual(r.rc, rc, r)
                self.assertEqual(r.err.splitlines(), err, r)
                lines = len(err) if tool == "tavrin-query" else len(self.USERS)
                self.assertEqual(len(self.grants("refresh_token")), lines)
                self.assertEqual(len(self.grants("password")), 1)
                self.assertEqual(len([q for q in self.double.requests if "/admin/" in q["path"]]), 2 * lines)
                self.assertNoSecrets(r)


class EchoedSecrets(SessionCase):
    """A server or proxy that quotes what it was sent (the login's form, the renewal's
    or the logout's refresh token, the bearer token) in its error text: every cause,
    warning and report line shows "[hidden]" in their place."""

    RUNS = {
        "tavrin-query": ("-user", "alice", "email"),
        "tavrin-merge": ("-user", "alice", "-filename", "in.json"),
        "tavrin-seal": ("-check",),
    }
    ALL = ("tavrin-query", "tavrin-merge", "tavrin-seal")
    ROWS = [
        # name, operation, fault, what the quote shows, the tools that send the request
        ("the login's form", "token", {"status": 401, "echo": "body"},
         "got client_id=admin-cli&grant_type=password&password=[hidden]&username=admin", ALL),
        ("the login's form in a redirect", "token", {"status": 307, "echo": "location"},
         "echo?client_id=admin-cli&grant_type=password&password=[hidden]&username=admin", ALL),
        ("the bearer token", "user_search", {"status": 400, "echo": "body"}, "got Bearer [hidden]", ALL[:2]),
        ("the bearer token of the realm read", "realm", {"status": 400, "echo": "body"},
         "got Bearer [hidden]", ALL[2:]),
        ("the logout's refresh token", "logout", {"status": 500, "echo": "body"},
         "got client_id=admin-cli&refresh_token=[hidden]", ALL),
        # Renewed once the token has less than 10 s left: at once.
        ("the renewal's refresh token", "refresh", {"status": 400, "echo": "body"},
         "got client_id=admin-cli&grant_type=refresh_token&refresh_token=[hidden]", ALL[:2]),
    ]

    def test_no_secret_in_a_quoted_text(self):
        # -check keeps no log; the directory only lets the runs share one helper.
        os.makedirs(self.box.path("var/log/tavrin-seal"))
        encoded = urllib.parse.quote_plus(ADMIN_PASSWORD)
        for name, operation, fault, shown, tools in self.ROWS:
            for tool in tools:
                with self.subTest(name, tool=tool):
                    self.double.state.faults.clear()
                    self.double.state.token_lifespan = 5 if operation == "refresh" else 60
                    self.double.fail(operation, times=1, **fault)
                    r = self.run_as(tool, *self.RUNS[tool])
                    self.assertIn(shown, r.out + r.err, r)
                    self.assertNoSecrets(r, extra=[encoded])
