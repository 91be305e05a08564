"""Both tools logged in as a client's service account: the client credentials
grant at the login realm's token endpoint, the realm of the configuration for
the reads, and renewal and logout as the server gives them for that grant."""

import json
import os
import unittest
import urllib.parse

from harness import ADMIN_PASSWORD, ALICE, ToolCase

SECRET = "cl1ent s3cret&=+"
AUTH_FAILED = "Error: authentication failed. Make sure the Username and Password are correct\n"
ALICE_EMAIL = "result for alice:\nEMAIL=alice@example.org\n"
ALL_RIGHTS = ["view-users", "manage-users"]


def form(request):
    return {k: v[0] for k, v in urllib.parse.parse_qs(request["body"].decode(), keep_blank_values=True).items()}


class ServiceAccountCase(ToolCase):
    """The sample realm with the client payroll-bot of realm demo, whose secret is sealed."""

    def setUp(self):
        super().setUp()
        os.makedirs(self.box.path("var/log/tavrin-merge"))
        self.client("payroll-bot", realm="demo", rights={"demo": ALL_RIGHTS})
        self.box.seal_client("payroll-bot", SECRET, "demo")
        self.box.write("in.json", json.dumps({"lastName": "Bot"}))

    def client(self, client_id, secret=SECRET, **kw):
        self.double.state.add_client(client_id, secret, **kw)

    def run_as(self, tool, *args, **kw):
        self.box.tool = tool
        if tool != "tavrin-seal":
            open(self.box.log_file, "w").close()
        return self.box.run(*args, **kw)

    def token_requests(self):
        return [q for q in self.double.requests if "/protocol/openid-connect/" in q["path"]]

    def grants(self, grant_type):
        return [form(q) for q in self.token_requests() if form(q).get("grant_type") == grant_type]

    def assertNoSecrets(self, result, extra=()):
        with open(self.box.path("etc/omber/.keycloak.conf")) as f:
            sealed = [line.split("=", 1)[1].strip() for line in f if line.startswith("ClientSecret=")]
        super().assertNoSecrets(result, extra=[SECRET, urllib.parse.quote_plus(SECRET)] + sealed + list(extra))


class Login(ServiceAccountCase):
    RUNS = [
        # tool, arguments, exit status, standard output
        ("tavrin-query", ("-user", "alice,bob", "email"), 0,
         "result for alice:\nEMAIL=alice@example.org\n\nresult for bob:\nEMAIL=\n"),
        ("tavrin-merge", ("-user", "alice", "-filename", "in.json"), 0, ""),
        ("tavrin-merge", ("-batch", "/dev/stdin"), 0, ""),
    ]

    def test_the_grant_and_the_reads(self):
        batch = json.dumps({"user": "bob", "merge": {"firstName": "Batched"}}) + "\n"
        for tool, args, rc, out in self.RUNS:
            with self.subTest(tool=tool, args=args):
                self.double.state.requests.clear()
                r = self.run_as(tool, *args, input=batch if "-batch" in args else None)
                self.assertEqual((r.rc, r.out), (rc, out), r)
                token, = self.token_requests()
                self.assertEqual((token["method"], token["path"]), ("POST", "/realms/demo/protocol/openid-connect/token"))
                self.assertEqual(token["body"], b"client_id=payroll-bot&client_secret=cl1ent+s3cret%26%3D%2B"
                                                b"&grant_type=client_credentials")
                self.assertEqual(token["headers"]["Content-Type"], "application/x-www-form-urlencoded")
                # No refresh token, no session: nothing to end.
                self.assertEqual(self.double.state.open_sessions(), 0)
                admin = self.admin_requests()
                self.assertTrue(admin)
                for q in admin:
                    self.assertTrue(q["path"].startswith("/admin/realms/demo/"), q["path"])
                    self.assertEqual(q["headers"]["Authorization"].count("."), 2)
                self.assertNoSecrets(r)
        self.assertEqual(self.double.user("demo", ALICE)["lastName"], "Bot")

    def test_login_realms_and_sub_paths(self):
        rows = [
            # name, client's realm, sealed login realm, base path, -realm
            ("a service account of master", "master", "master", "", ()),
            ("under a sub-path", "demo", "demo", "/auth", ()),
            ("-realm names the realm read, not the login realm", "master", "master", "", ("-realm", "demo")),
        ]
        for name, client_realm, login_realm, base, realm_option in rows:
            with self.subTest(name):
                self.double.state.base_path = base
                self.box.config(self.double.endpoint, "nosuch" if realm_option else "demo")
                self.client("ops-bot", realm=client_realm, rights={"demo": ["view-users"]})
                self.box.seal_client("ops-bot", SECRET, login_realm)
                self.double.state.requests.clear()
                r = self.run_as("tavrin-query", *realm_option, "-user", "alice", "email")
                self.assertEqual((r.rc, r.out, r.err), (0, ALICE_EMAIL, ""), r)
                token, = self.token_requests()
                self.assertEqual(token["path"], base + "/realms/%s/protocol/openid-connect/token" % login_realm)
                self.assertEqual(form(token)["client_id"], "ops-bot")
                search, = self.admin_requests()
                self.assertTrue(search["path"].startswith(base + "/admin/realms/demo/users/"), search["path"])

    def test_refusals(self):
        invalid = "Invalid client or Invalid client credentials"
        login = "login as client %s (realm demo) failed: "
        rows = [
            # name, sealed client and realm, the client on the server, cause
            ("wrong secret", ("payroll-bot", "demo"), None,
             login % "payroll-bot" + "status 401 (unauthorized_client: %s); seal the secret again: "
             "tavrin-seal -client payroll-bot -login-realm demo -force" % invalid),
            ("unknown client", ("nobody", "demo"), None,
             login % "nobody" + "status 401 (invalid_client: %s); check that the client nobody in realm demo "
             "exists and is enabled" % invalid),
            ("disabled client", ("off-bot", "demo"), {"enabled": False},
             login % "off-bot" + "status 401 (invalid_client: %s); check that the client off-bot in realm demo "
             "exists and is enabled" % invalid),
            ("no service account", ("off-bot", "demo"), {"service_account": False},
             login % "off-bot" + "status 401 (unauthorized_client: Client not enabled to retrieve service "
             "account); enable service accounts for the client off-bot in realm demo"),
            ("public client", ("off-bot", "demo"), {"public": True},
             login % "off-bot" + "status 401 (unauthorized_client: Public client not allowed to retrieve service "
             "account); turn on client authentication and service accounts for the client off-bot in realm demo"),
            ("no such login realm", ("payroll-bot", "staff"), None,
             "login as client payroll-bot (realm staff) failed: status 404 (Realm does not exist); the server has "
             "no realm staff: seal the secret again with the right -login-realm: tavrin-seal -client payroll-bot "
             "-login-realm REALM -force"),
        ]
        for name, (client_id, login_realm), on_server, cause in rows:
            for tool, args, rc in (("tavrin-query", ("-user", "alice", "email"), 2),
                                   ("tavrin-merge", ("-user", "alice", "-filename", "in.json"), 1)):
                with self.subTest(name, tool=tool):
                    if on_server is not None:
                        self.client(client_id, realm="demo", rights={"demo": ALL_RIGHTS}, **on_server)
                    self.box.seal_client(client_id, "wrong" if name == "wrong secret" else SECRET, login_realm)
                    self.double.state.requests.clear()
                    r = self.run_as(tool, *args)
                    self.assertEqual((r.rc, r.out, r.cause()), (rc, AUTH_FAILED, cause), r)
                    self.assertEqual(r.entries(), ["Error: status code is not 200 OK", "Error by receiving auth data"])
                    self.assertEqual(self.admin_requests(), [])
                    self.assertNoSecrets(r, extra=["wrong"] if name == "wrong secret" else ())

    def test_an_answer_that_echoes_the_form_hides_the_secret(self):
        rows = [
            ("an error body", {"status": 400, "echo": "body"},
             "login as client payroll-bot (realm demo) failed: status 400 (invalid_request: got client_id=payroll-bot"
             "&client_secret=[hidden]&grant_type=client_credentials)"),
            ("a redirect elsewhere", {"status": 307, "echo": "location"},
             "login as client payroll-bot (realm demo) failed: the server redirected the login to "
             "http://127.0.0.2:9/echo?client_id=payroll-bot&client_secret=[hidden]&grant_type=client_credentials "
             "(status 307); set that as the endpoint"),
        ]
        for name, fault, cause in rows:
            with self.subTest(name):
                self.double.fail("token", times=1, **fault)
                self.double.state.requests.clear()
                r = self.run_as("tavrin-query", "-user", "alice", "email")
                self.assertEqual((r.rc, r.out, r.cause()), (2, AUTH_FAILED, cause), r)
                self.assertEqual(len(self.token_requests()), 1)
                self.assertNoSecrets(r)

    def test_a_users_password_file_still_logs_in_as_the_user(self):
        self.box.seal()
        self.double.state.requests.clear()
        r = self.run_as("tavrin-query", "-user", "alice", "email")
        self.assertEqual((r.rc, r.out, r.err), (0, ALICE_EMAIL, ""), r)
        self.assertEqual([q["path"] for q in self.token_requests()],
                         ["/realms/master/protocol/openid-connect/token", "/realms/master/protocol/openid-connect/logout"])
        self.assertEqual(form(self.token_requests()[0])["password"], ADMIN_PASSWORD)


class Renewal(ServiceAccountCase):
    def test_without_a_refresh_token_the_grant_is_sent_again(self):
        # Under the 10 s margin of renewal: every request after the first needs a new token.
        self.double.state.token_lifespan = 5
        rows = [
            ("tavrin-query", ("-user", "alice,bob,alice", "email"), 3),
            ("tavrin-merge", ("-user", "alice", "-filename", "in.json"), 3),
        ]
        for tool, args, requests in rows:
            with self.subTest(tool):
                self.double.state.requests.clear()
                r = self.run_as(tool, *args)
                self.assertEqual((r.rc, r.err), (0, ""), r)
                self.assertEqual(len(self.admin_requests()), requests)
                # The login, then one before each request.
                self.assertEqual(len(self.grants("client_credentials")), requests + 1)
                self.assertEqual(self.grants("refresh_token"), [])
                self.assertEqual([q for q in self.token_requests() if q["path"].endswith("/logout")], [])
                self.assertNoSecrets(r)

    def test_a_restarted_server_is_logged_in_to_again(self):
        self.double.state.restart_countdown = 3
        r = self.run_as("tavrin-query", "-user", "alice,bob", "email")
        self.assertEqual((r.rc, r.err), (0, ""), r)
        self.assertEqual(len(self.grants("client_credentials")), 2)

    def test_with_refresh_tokens_the_session_is_renewed_and_ended(self):
        self.client("payroll-bot", realm="demo", rights={"demo": ALL_RIGHTS}, refresh_tokens=True)
        self.double.state.token_lifespan = 5
        for tool, args in (("tavrin-query", ("-user", "alice,bob", "email")),
                           ("tavrin-merge", ("-user", "alice", "-filename", "in.json"))):
            with self.subTest(tool):
                self.double.state.requests.clear()
                r = self.run_as(tool, *args)
                self.assertEqual((r.rc, r.err), (0, ""), r)
                self.assertEqual(len(self.grants("client_credentials")), 1)
                refreshed = self.grants("refresh_token")
                self.assertGreaterEqual(len(refreshed), 1)
                for grant in refreshed:
                    self.assertEqual((grant["client_id"], grant["client_secret"]), ("payroll-bot", SECRET))
                logout = self.token_requests()[-1]
                self.assertEqual(logout["path"], "/realms/demo/protocol/openid-connect/logout")
                self.assertEqual(sorted(form(logout)), ["client_id", "client_secret", "refresh_token"])
                self.assertEqual(form(logout)["refresh_token"], list(self.double.state.refresh_tokens)[-1])
                self.assertEqual(self.double.state.open_sessions(), 0)
                self.assertNoSecrets(r)

    def test_a_logout_refused_for_its_secret_is_warned_of(self):
        self.client("payroll-bot", realm="demo", rights={"demo": ALL_RIGHTS}, refresh_tokens=True)
        self.double.fail("logout", times=1, status=401,
                         body='{"error":"unauthorized_client","error_description":"Invalid client or Invalid '
                              'client credentials"}')
        r = self.run_as("tavrin-query", "-user", "alice", "email")
        self.assertEqual((r.rc, r.out), (0, ALICE_EMAIL), r)
        self.assertEqual(r.err, "Warning: logout failed: status 401 (unauthorized_client: Invalid client or "
                                "Invalid client credentials); the session stays on the server until it idles out\n")
        self.assertEqual(self.double.state.open_sessions(), 1)


class SetupCheck(ServiceAccountCase):
    """tavrin-seal -check with a client's secret: the login it found, then the roles its token carries."""

    def check(self):
        os.chmod(self.box.path("etc/omber"), 0o700)
        r = self.run_as("tavrin-seal", "-check")
        self.assertEqual(r.err, "", r)
        self.assertNoSecrets(r)
        self.assertEqual(self.double.state.open_sessions(), 0)
        self.assertEqual([q["method"] for q in self.admin_requests()], ["GET"] * len(self.admin_requests()))
        return r

    def test_logins_and_roles(self):
        self.double.state.realms["other"] = {"users": {}, "groups": {}, "profile": None, "version": 26,
                                             "editUsernameAllowed": False}
        endpoint = self.double.endpoint
        login = "ok: logged in to %s as client %%s (realm %%s, client credentials)" % endpoint
        manage = ("problem: the token of client payroll-bot carries view-users but not manage-users of the client "
                  "realm-management, which tavrin-merge needs (fix: give the service account of payroll-bot the role "
                  "manage-users of the client realm-management)")
        rest = ["ok: realm demo exists and payroll-bot holds admin roles in it",
                "ok: payroll-bot may search users in realm demo",
                "ok: payroll-bot may read groups in realm demo",
                "ok: payroll-bot may update users in realm demo",
                "ok: the unmanaged attribute policy of realm demo is ENABLED: tavrin-merge stores undeclared "
                "attributes"]
        rows = [
            # name, client ID, its realm, its rights, the lines after the realm's
            ("roles of realm-management", "payroll-bot", "demo", ALL_RIGHTS,
             [login % ("payroll-bot", "demo"),
              "ok: the token of client payroll-bot carries the roles view-users and manage-users of the client "
              "realm-management"] + rest),
            # Whoever may manage users may view them.
            ("manage-users alone", "payroll-bot", "demo", ["manage-users"],
             [login % ("payroll-bot", "demo"),
              "ok: the token of client payroll-bot carries the role manage-users of the client realm-management"]
             + rest),
            ("view-users alone", "payroll-bot", "demo", ["view-users"], [login % ("payroll-bot", "demo"), manage]),
            ("no role", "payroll-bot", "demo", [],
             [login % ("payroll-bot", "demo"),
              "problem: the token of client payroll-bot carries neither view-users nor manage-users of the client "
              "realm-management (fix: give the service account of payroll-bot the roles view-users and "
              "manage-users of the client realm-management)"]),
            ("a service account of master", "payroll-bot", "master", ["view-users"],
             [login % ("payroll-bot", "master"),
              "problem: the token of client payroll-bot carries view-users but not manage-users of the client "
              "demo-realm, which tavrin-merge needs (fix: in the master realm, give the service account of "
              "payroll-bot the role manage-users of the client demo-realm)"]),
            ("a service account of another realm", "payroll-bot", "other", ALL_RIGHTS,
             [login % ("payroll-bot", "other"),
              "problem: a service account of realm other cannot manage realm demo (fix: seal the secret of a "
              "client of realm demo or of master: tavrin-seal -client CLIENT -login-realm demo -force)"]),
            ("a wrong secret", "payroll-bot", None, ALL_RIGHTS,
             ["problem: login as client payroll-bot (realm demo) failed: status 401 (unauthorized_client: Invalid "
              "client or Invalid client credentials) (fix: seal the secret again: tavrin-seal -client payroll-bot "
              "-login-realm demo -force)"]),
        ]
        for name, client_id, client_realm, roles, lines in rows:
            with self.subTest(name):
                self.client(client_id, realm=client_realm or "demo", rights={"demo": roles})
                self.box.seal_client(client_id, SECRET if client_realm else "wrong", client_realm or "demo")
                r = self.check()
                out = r.out.splitlines()
                self.assertEqual(out[:4], ["ok: the key in ./etc/omber/.keycloak.key decodes",
                                           "ok: ./etc/omber/.keycloak.conf has a ClientId entry",
                                           "ok: ./etc/omber/.keycloak.conf has a ClientSecret entry",
                                           "ok: the ClientSecret token opens with the key"], r)
                self.assertEqual(out[9:], lines, r)
                self.assertEqual(r.rc, 0 if all(line.startswith("ok: ") for line in lines) else 1, r)

    def test_a_session_of_the_check_is_ended(self):
        self.client("payroll-bot", realm="demo", rights={"demo": ALL_RIGHTS}, refresh_tokens=True)
        r = self.check()
        self.assertEqual(r.rc, 0, r)
        logout = self.token_requests()[-1]
        self.assertEqual((logout["path"], form(logout)["client_secret"]),
                         ("/realms/demo/protocol/openid-connect/logout", SECRET))


if __name__ == "__main__":
    unittest.main()
