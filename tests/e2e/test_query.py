"""tavrin-query end to end: the test build of the program against the double."""

import base64
import json
import os
import unittest

from harness import ALICE, STAMP, Sandbox, ToolCase, sample_fixture

AUTH_FAILED = "Error: authentication failed. Make sure the Username and Password are correct\n"

TYPICAL_REPORT = """result for alice:
DEPARTMENT=sales
EMAIL=alice@example.org
group_attributes:engineering,attribute:building=[B]
group_attributes:staff,attribute:colour=[red blue]
group_attributes:staff,attribute:floor=[2]
groups:admins,id=g-admins
groups:engineering,id=g-eng
groups:staff,id=g-staff

result for bob:
EMAIL=
group_attributes:staff,attribute:floor=[5]
groups:staff,id=g-eng-staff
"""

USAGE = """Usage of {0}:
  -all
    \tevery user of the realm
  -attributes string
    \tan <attribute> for searching
  -client string
    \tthe <clientId> of the client whose role -role names
  -endpoint string
    \tan endpoint
  -format string
    \tthe report's <format>: text (the default), json or csv
  -group string
    \tthe enabled members of the group at a <path>
  -include-disabled
    \treport disabled users too, with any selector
  -keep-going
    \tgo on after a user that is not found or whose groups cannot be read
  -parallel string
    \tthe most <requests> in flight at once, from 1 to 32
  -realm string
    \ta <realm> instead of the configuration file's
  -role string
    \tthe enabled users holding the realm <role>, or with -client that client's, directly or through a group or a parent group (not through a composite role)
  -search string
    \tthe users the server's own search finds by a <text> in the user name, first or last name or e-mail: a prefix, or *part* anywhere (not exact)
  -user string
    \ta <name> of the user
  -version
    \tprint the version and exit
  -where string
    \tthe enabled users whose field or attribute <key>=<value>
"""


class TypicalRun(ToolCase):
    def test_two_users_with_fields_attributes_and_groups(self):
        r = self.run_tool("-user", "alice,bob", "-attributes", "email", "groups",
                          "groups_attributes", "department")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out, TYPICAL_REPORT)
        self.assertEqual(r.err, "")
        self.assertEqual(r.log, "")
        self.assertNoSecrets(r)

    def test_requests_sent(self):
        r = self.run_tool("-user", "alice", "-attributes", "email", "groups", "groups_attributes")
        self.assertEqual(r.rc, 0, r)
        reqs = self.double.requests
        token = reqs[0]
        self.assertEqual(token["method"], "POST")
        self.assertEqual(token["path"], "/realms/master/protocol/openid-connect/token")
        self.assertEqual(token["headers"]["Content-Type"], "application/x-www-form-urlencoded")
        self.assertEqual(token["body"].decode(),
                         "client_id=admin-cli&grant_type=password"
                         "&password=s3cret+pass%26word%3D%2B&username=admin")
        paths = [q["path"] for q in reqs[1:]]
        self.assertEqual(paths, [
            "/admin/realms/demo/users/?username=alice&exact=true&enabled=true",
            "/admin/realms/demo/users/%s/groups?briefRepresentation=false" % ALICE,
            "/realms/master/protocol/openid-connect/logout",
        ])
        issued = next(iter(self.double.state.tokens))
        for q in reqs[1:-1]:
            self.assertEqual(q["method"], "GET")
            self.assertEqual(q["headers"]["Authorization"], "Bearer " + issued)
        self.assertNotIn("Authorization", token["headers"])
        # The session the login opened is ended with the login's refresh token, form-encoded.
        logout = reqs[-1]
        refresh = next(iter(self.double.state.refresh_tokens))
        self.assertEqual(logout["method"], "POST")
        self.assertEqual(logout["headers"]["Content-Type"], "application/x-www-form-urlencoded")
        self.assertEqual(logout["body"].decode(), "client_id=admin-cli&refresh_token=" + refresh)
        self.assertNotIn("Authorization", logout["headers"])
        self.assertEqual(self.double.state.open_sessions(), 0)
        self.assertEqual(self.double.connections, 1, "every request must reuse one connection")

    def test_only_group_attributes_reads_groups_once_and_writes_no_group_keys(self):
        r = self.run_tool("-user", "alice", "groups_attributes")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out, "result for alice:\n"
                                "group_attributes:engineering,attribute:building=[B]\n"
                                "group_attributes:staff,attribute:colour=[red blue]\n"
                                "group_attributes:staff,attribute:floor=[2]\n")
        group_lists = [q for q in self.double.requests if "/groups?" in q["path"]]
        self.assertEqual(len(group_lists), 1)

    def test_fields_in_any_case_and_attribute_by_exact_name(self):
        r = self.run_tool("-user=alice", "-attributes=Email", "firstname", "LastName", "id",
                          "USERNAME", "phone", "Department", "attributes")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out, "result for alice:\nEMAIL=alice@example.org\nFIRSTNAME=Alice\n"
                                "ID=%s\nLASTNAME=Liddell\nPHONE=+44 20 7946 0000\n"
                                "USERNAME=alice\n" % ALICE)

    def test_empty_line_rule_and_user_without_results(self):
        # bob has no department: no block, and alice's block gets no leading empty line.
        r = self.run_tool("-user", "bob,alice", "department")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out, "result for alice:\nDEPARTMENT=sales\n")

    def test_no_item_names_prints_nothing(self):
        r = self.run_tool("-user", "alice,bob")
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.assertEqual(len(self.admin_requests()), 2)

    def test_user_in_no_group(self):
        r = self.run_tool("-user", "dave", "groups", "groups_attributes", "lastname")
        self.assertEqual((r.rc, r.out), (0, "result for dave:\nLASTNAME=\n"), r)

    def test_user_name_is_percent_encoded(self):
        r = self.run_tool("-user", "a&b=c#d e+f", "email")
        self.assertEqual(r.rc, 3, r)
        self.assertEqual(self.admin_requests()[0]["path"],
                         "/admin/realms/demo/users/?username=a%26b%3Dc%23d+e%2Bf&exact=true&enabled=true")

    def test_empty_name_lists_every_user_and_none_is_taken(self):
        # The server lists every user for an empty name; none of them is named "".
        r = self.run_tool("-user", "alice,,bob", "email")
        self.assertEqual((r.rc, r.out), (3, "result for alice:\nEMAIL=alice@example.org\n"), r)
        others = [line for line in r.err.splitlines() if "record of another user" in line]
        self.assertGreater(len(others), 1, r)
        self.assertEqual(r.err.splitlines()[-1], "tavrin-query: no enabled user named  in realm demo")

    def test_user_names_match_case_insensitively_on_the_server(self):
        r = self.run_tool("-user", "ALICE", "username")
        self.assertEqual((r.rc, r.out), (0, "result for ALICE:\nUSERNAME=alice\n"), r)

    def test_chunked_answers_are_read(self):
        self.double.fail("user_search", chunked=True)
        self.double.fail("user_groups", chunked=True)
        r = self.run_tool("-user", "alice", "email", "groups")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out, "result for alice:\nEMAIL=alice@example.org\n"
                                "groups:admins,id=g-admins\ngroups:engineering,id=g-eng\n"
                                "groups:staff,id=g-staff\n")


class GroupAttributesFromTheList(ToolCase):
    """Group attributes come from the group list in its full form; a server that
    answers the brief form anyway gets one read per group after the list."""

    def group_paths(self):
        return [q["path"] for q in self.admin_requests() if "/groups" in q["path"]]

    def test_old_server_answering_the_brief_form(self):
        self.double.state.brief_groups_only = True
        r = self.run_tool("-user", "alice,bob", "-attributes", "email", "groups",
                          "groups_attributes", "department")
        self.assertEqual((r.rc, r.out, r.log), (0, TYPICAL_REPORT, ""), r)
        self.assertEqual(self.group_paths()[:4], [
            "/admin/realms/demo/users/%s/groups?briefRepresentation=false" % ALICE,
            "/admin/realms/demo/groups/g-staff",
            "/admin/realms/demo/groups/g-admins",
            "/admin/realms/demo/groups/g-eng",
        ])
        self.assertEqual(len(self.group_paths()), 6)
        self.assertEqual(self.double.connections, 1)

    def test_later_group_of_the_same_name_wins_in_both_forms(self):
        self.double.state.realms["demo"]["users"][ALICE]["groups"] = ["g-staff", "g-eng-staff"]
        for brief in (False, True):
            with self.subTest(brief_groups_only=brief):
                self.double.state.brief_groups_only = brief
                r = self.run_tool("-user", "alice", "groups", "groups_attributes")
                self.assertEqual(r.rc, 0, r)
                self.assertEqual(r.out, "result for alice:\n"
                                        "group_attributes:staff,attribute:colour=[red blue]\n"
                                        "group_attributes:staff,attribute:floor=[5]\n"
                                        "groups:staff,id=g-eng-staff\n")

    def test_only_groups_asks_for_the_brief_form(self):
        r = self.run_tool("-user", "alice", "groups")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.group_paths(), ["/admin/realms/demo/users/%s/groups" % ALICE])


class EndpointWithPath(ToolCase):
    def fixture(self):
        f = sample_fixture()
        f["base_path"] = "/auth"
        return f

    def test_login_and_reads_keep_the_path(self):
        self.assertTrue(self.double.endpoint.endswith("/auth"))
        r = self.run_tool("-user", "alice", "email", "groups")
        self.assertEqual(r.rc, 0, r)
        paths = [q["path"] for q in self.double.requests]
        self.assertEqual(paths, ["/auth/realms/master/protocol/openid-connect/token",
                                 "/auth/admin/realms/demo/users/?username=alice&exact=true&enabled=true",
                                 "/auth/admin/realms/demo/users/%s/groups" % ALICE,
                                 "/auth/realms/master/protocol/openid-connect/logout"])

    def test_trailing_slash_is_not_doubled_in_read_urls(self):
        # The double refuses an admin path that is not normalised, as the server does.
        os.makedirs(self.box.path("var/log/tavrin-merge"))
        self.box.write("in.json", '{"lastName":"Slash"}')
        self.box.config(self.double.endpoint + "/")
        search = "/auth/admin/realms/demo/users/?username=alice&exact=true&enabled=true"
        rows = [
            ("tavrin-query", ("-user", "alice", "email"), "result for alice:\nEMAIL=alice@example.org\n",
             [search]),
            ("tavrin-merge", ("-user", "alice", "-filename", "in.json"), "",
             [search, "/auth/admin/realms/demo/users/" + ALICE, "/auth/admin/realms/demo/users/" + ALICE]),
        ]
        for tool, args, out, paths in rows:
            with self.subTest(tool):
                before = len(self.admin_requests())
                r = self.box.run(*args, tool=tool)
                self.assertEqual((r.rc, r.out, r.err), (0, out, ""), r)
                self.assertEqual([q["path"] for q in self.admin_requests()[before:]], paths)
                self.assertEqual(self.double.requests[-len(paths) - 2]["path"],
                                 "/auth/realms/master/protocol/openid-connect/token")
                self.assertEqual(self.double.requests[-1]["path"],
                                 "/auth/realms/master/protocol/openid-connect/logout")
        self.assertEqual(self.double.user("demo", ALICE)["lastName"], "Slash")

    def test_path_not_normalised_is_refused_by_the_double(self):
        import urllib.error
        import urllib.request
        for path in ("/auth//admin/realms/demo/users", "/auth/admin/realms/demo/./users",
                     "/auth/admin/realms/x/../demo/users"):
            with self.subTest(path):
                with self.assertRaises(urllib.error.HTTPError) as refused:
                    urllib.request.urlopen(self.double.origin + path)
                self.assertEqual(refused.exception.code, 400)
                self.assertEqual(json.loads(refused.exception.read()),
                                 {"error": "missingNormalization",
                                  "error_description": "Request path not normalized"})


class ManyGroups(ToolCase):
    def fixture(self):
        f = sample_fixture()
        realm = f["realms"]["demo"]
        for i in range(300):
            realm["groups"].append({"id": "big-%03d" % i, "name": "team%03d" % i,
                                    "attributes": {"code": ["c%03d" % i] * 3}})
        realm["users"][0]["groups"] = ["big-%03d" % i for i in range(300)]
        return f

    def test_large_chunked_group_list(self):
        r = self.run_tool("-user", "alice", "groups", "groups_attributes")
        self.assertEqual(r.rc, 0, r)
        lines = r.out.splitlines()
        self.assertEqual(len(lines), 1 + 600)
        self.assertIn("group_attributes:team123,attribute:code=[c123 c123 c123]", lines)
        self.assertIn("groups:team299,id=big-299", lines)
        self.assertEqual(lines[1:], sorted(lines[1:]))
        self.assertEqual(self.double.connections, 1)


class Failures(ToolCase):
    """Each failure: exit status, standard output and log entries."""

    def check(self, r, rc, out, log):
        self.assertEqual(r.rc, rc, r)
        self.assertEqual(r.out, out, r)
        self.assertEqual(r.entries(), log, r)
        for line in r.log.splitlines():
            self.assertRegex(line, STAMP)
        self.assertNoSecrets(r)

    def test_wrong_password_is_a_login_failure(self):
        self.box.seal(password="not the password")
        r = self.run_tool("-user", "alice", "email")
        self.check(r, 2, "Error: authentication failed. Make sure the Username and Password are correct\n",
                   ["Error: status code is not 200 OK", "Error by receiving auth data"])
        self.assertEqual(self.admin_requests(), [])

    def test_login_answers_other_than_200(self):
        for status in (400, 401, 500):
            with self.subTest(status=status):
                self.double.fail("token", status=status, times=1)
                r = self.run_tool("-user", "alice", "email")
                self.assertEqual(r.rc, 2, r)
                self.assertEqual(r.entries()[-2:], ["Error: status code is not 200 OK",
                                                         "Error by receiving auth data"])

    def test_token_answer_without_a_usable_token_is_a_failed_login(self):
        cases = [("not json", "not JSON: unexpected character at byte 1"),
                 ('{"token_type":"Bearer"}', "the answer holds no access token"),
                 ('{"access_token":""}', "the answer holds no access token"),
                 ('["t"]', "the answer is not a JSON object")]
        for body, cause in cases:
            with self.subTest(body=body):
                open(self.box.log_file, "w").close()
                self.double.fail("token", body=body)
                r = self.run_tool("-user", "alice", "email")
                self.check(r, 2, AUTH_FAILED, ["Error while reading body", "Error by receiving auth data"])
                self.assertEqual(r.err, "tavrin-query: login failed: %s\n" % cause)
        self.assertEqual(self.admin_requests(), [])

    def test_no_server_listening(self):
        self.double.close()
        r = self.run_tool("-user", "alice", "email")
        self.check(r, 2, "Error: authentication failed. Make sure the Username and Password are correct\n",
                   ["Login failed, check the connection, client.Do()", "Error by receiving auth data"])

    def test_endpoint_that_does_not_parse(self):
        for conf, args in (("realm=demo\n", []), ("", ["-endpoint", "::not a url"])):
            with self.subTest(conf=conf, args=args):
                self.box.write("etc/tavrin/tavrin-client.conf", conf)
                r = self.run_tool("-user", "alice", *args, "email")
                self.assertEqual(r.rc, 2, r)
                self.assertEqual(r.entries()[-2:], ["wrong endpoint", "Error by receiving auth data"])

    def test_unknown_and_disabled_users_end_with_status_3(self):
        for name in ("nobody", "carol"):
            with self.subTest(name=name):
                r = self.run_tool("-user", "alice," + name, "email")
                self.assertEqual(r.rc, 3, r)
                self.assertEqual(r.out, "result for alice:\nEMAIL=alice@example.org\n")
                self.assertEqual(r.entries()[-1:], ["Error, user_data is empty"])

    def test_user_search_answers_not_200_or_not_json(self):
        cases = [
            (dict(status=500), ["Error: status code is not 200 OK", "Error by receiving user data"]),
            (dict(status=403), ["Error: status code is not 200 OK", "Error by receiving user data"]),
            (dict(body="<html>"), ["Error while reading body", "Error by receiving user data"]),
            (dict(body='{"id":"x"}'), ["Error while reading body", "Error by receiving user data"]),
            (dict(drop="mid_body"), ["Error while reading body", "Error by receiving user data"]),
            (dict(short=True), ["Error while reading body", "Error by receiving user data"]),
            (dict(drop="before_status"), ["Login failed, check the connection, client.Do()",
                                          "Error by receiving user data"]),
        ]
        for fault, log in cases:
            with self.subTest(fault=fault):
                open(self.box.log_file, "w").close()
                self.double.fail("user_search", **fault)
                r = self.run_tool("-user", "alice", "email")
                self.check(r, 3, "", log)

    def test_group_failures_end_with_status_1_and_no_block(self):
        cases = [
            ("user_groups", ["Error: status code is not 200 OK", "Error by receiving group data"]),
            ("one_group", ["Error: status code is not 200 OK"]),
        ]
        # Only a server that answers the group list in the brief form has groups read one by one.
        self.double.state.brief_groups_only = True
        for operation, log in cases:
            with self.subTest(operation=operation):
                open(self.box.log_file, "w").close()
                self.double.state.faults.clear()
                self.double.fail(operation, status=404)
                r = self.run_tool("-user", "alice", "email", "groups_attributes")
                self.check(r, 1, "", log)

    def test_third_group_failing_stops_the_reads(self):
        self.double.state.brief_groups_only = True
        self.double.fail("one_group", status=500, skip=2)
        r = self.run_tool("-user", "alice", "groups_attributes")
        self.check(r, 1, "", ["Error: status code is not 200 OK"])
        self.assertEqual(len([q for q in self.double.requests if "/groups/" in q["path"]]), 3)

    def test_every_admin_call_needs_the_token(self):
        self.double.state.tokens.clear()
        self.double.fail("token", body='{"access_token":"forged","token_type":"Bearer"}')
        r = self.run_tool("-user", "alice", "email")
        self.check(r, 3, "", ["Error: status code is not 200 OK", "Error by receiving user data"])


class StartUp(unittest.TestCase):
    """Failures before any request: options, configuration, log, key and credentials."""

    def setUp(self):
        self.box = Sandbox("tavrin-query")
        self.addCleanup(self.box.close)
        self.box.config("http://127.0.0.1:9")
        self.box.seal()

    def test_help_and_option_errors(self):
        cases = [
            (["-h"], 0, ""),
            (["--help"], 0, ""),
            (["-help"], 0, ""),
            (["--h"], 0, ""),
            (["-colour", "red"], 2, "flag provided but not defined: -colour\n"),
            (["-user"], 2, "flag needs an argument: -user\n"),
            (["---user", "x"], 2, "bad flag syntax: ---user\n"),
        ]
        for args, rc, complaint in cases:
            with self.subTest(args=args):
                r = self.box.run(*args, argv0="/some/where/tavrin-query")
                self.assertEqual((r.rc, r.out, r.err), (rc, "", complaint + USAGE.format(r.argv0)))

    def test_help_works_without_configuration(self):
        os.remove(self.box.path("etc/tavrin/tavrin-client.conf"))
        r = self.box.run("-h", argv0="tq")
        self.assertEqual((r.rc, r.err), (0, USAGE.format(r.argv0)))

    def test_failures_before_login(self):
        cases = [
            ("missing configuration", lambda: os.remove(self.box.path("etc/tavrin/tavrin-client.conf")), ["-user", "a", "x"], 1, "",
             ["open ./etc/tavrin/tavrin-client.conf: no such file or directory"], True),
            ("one argument", None, ["-user=alice"], 1,
             "You must pass arguments, please call -h or --help for help\n", ["Wrong arguments"], True),
            ("no log directory", lambda: os.rmdir(self.box.path("var/log/tavrin-query")),
             ["-user", "a", "x"], 1,
             "Error opening file: open ./var/log/tavrin-query/info.log: no such file or directory",
             ["Error opening file: open ./var/log/tavrin-query/info.log: no such file or directory"], True),
            ("no key file", lambda: os.remove(self.box.path("etc/omber/.keycloak.key")),
             ["-user", "a", "x"], 1, "Please put the key file for Keycloak by calling sealmint\n",
             ["Error opening key file"], False),
            ("no key file and no credentials file", lambda: (
                os.remove(self.box.path("etc/omber/.keycloak.key")),
                os.remove(self.box.path("etc/omber/.keycloak.conf"))),
             ["-user", "a", "x"], 1, "Please put the key file for Keycloak by calling sealmint\n",
             ["Error opening key file"], False),
            ("no credentials file", lambda: os.remove(self.box.path("etc/omber/.keycloak.conf")),
             ["-user", "a", "x"], 1,
             "Error: opening conf file\nPlease put the right configuration file for Keycloak by calling sealmint\n",
             ["Error: opening conf file"], False),
            ("no credentials file and a bad key", lambda: (
                os.remove(self.box.path("etc/omber/.keycloak.conf")),
                self.box.write("etc/omber/.keycloak.key", "c2hvcnQ=\n")),
             ["-user", "a", "x"], 1,
             "Error: opening conf file\nPlease put the right configuration file for Keycloak by calling sealmint\n",
             ["Error: opening conf file"], False),
            ("another key", lambda: self.box.write("etc/omber/.keycloak.key",
                                                   base64.urlsafe_b64encode(b"k" * 32).decode() + "\n"),
             ["-user", "a", "x"], 1,
             "Error: Password is wrong, check the cred file\n"
             "Please put the right configuration file for Keycloak by calling sealmint\n",
             ["Error: Password is wrong, check the cred file"], False),
            ("key file ending in an empty line", lambda: self.box.write("etc/omber/.keycloak.key", "\n", "a"),
             ["-user", "a", "x"], 1,
             "Error: the key file holds no valid key (the key is empty), check the key file\n",
             ["Error: the key file holds no valid key (the key is empty), check the key file"], False),
            ("short key", lambda: self.box.write("etc/omber/.keycloak.key", "c2hvcnQ=\n"),
             ["-user", "a", "x"], 1,
             "Error: the key file holds no valid key (the key is 5 bytes long instead of 32), check the key file\n",
             ["Error: the key file holds no valid key (the key is 5 bytes long instead of 32), check the key file"],
             False),
            ("no user name", lambda: self.box.seal(username=""), ["-user", "a", "x"], 1,
             "Error: Username or password are empty, check the credentials\n"
             "Please put the right configuration file for Keycloak by calling sealmint\n",
             ["Error: Username or password are empty, check the credentials"], False),
        ]
        # The causes that name the fix: the command that writes the missing file again.
        causes = {
            "no key file": "cannot read the key file: open ./etc/omber/.keycloak.key: no such file or "
                           "directory; run: tavrin-seal -user admin -force",
            "no credentials file": "cannot read the credentials file: open ./etc/omber/.keycloak.conf: "
                                   "no such file or directory; run: tavrin-seal -user ADMIN -force",
            "no credentials file and a bad key": "cannot read the credentials file: open "
                                                 "./etc/omber/.keycloak.conf: no such file or directory; "
                                                 "run: tavrin-seal -user ADMIN -force",
            "no key file and no credentials file": "cannot read the key file: open ./etc/omber/.keycloak.key: "
                                                   "no such file or directory; run: tavrin-seal -user ADMIN",
        }
        for name, prepare, args, rc, out, log, on_stderr in cases:
            with self.subTest(name):
                box = self.box = Sandbox("tavrin-query")
                self.addCleanup(box.close)
                box.config("http://127.0.0.1:9")
                box.seal()
                if prepare:
                    prepare()
                r = box.run(*args)
                self.assertEqual(r.rc, rc, r)
                self.assertEqual(r.out, out, r)
                self.assertEqual(r.err_messages() if on_stderr else r.entries(), log, r)
                if name in causes:
                    self.assertEqual(r.cause(), causes[name], r)
                for line in (r.err if on_stderr else r.log).splitlines():
                    if not line.startswith("tavrin-query: "):
                        self.assertRegex(line, STAMP)

    def test_key_forms_open_the_same_token(self):
        from cryptography.fernet import Fernet
        key = Fernet.generate_key()
        raw = base64.urlsafe_b64decode(key)
        for form in (raw.hex(), raw.hex().upper(), base64.b64encode(raw).decode(), key.decode()):
            with self.subTest(form=form):
                self.box.seal(key=key)
                self.box.write("etc/omber/.keycloak.key", "an old key line\n" + form + "\n")
                r = self.box.run("-user", "alice", "email")
                # Past the credentials: the login itself fails, nobody listens on port 9.
                self.assertEqual(r.rc, 2, r)
                self.assertEqual(r.entries()[-2:], ["Login failed, check the connection, client.Do()",
                                                         "Error by receiving auth data"])

    def test_log_is_appended_to(self):
        old = "2020/01/01 00:00:00 an entry of an earlier run that is longer than this run's\n" * 3
        self.box.write("var/log/tavrin-query/info.log", old)
        r = self.box.run("-user", "alice", "email")
        self.assertEqual(r.rc, 2)
        self.assertTrue(r.log.startswith(old), r)
        self.assertEqual(r.entries()[3:], ["Login failed, check the connection, client.Do()",
                                                "Error by receiving auth data"])


if __name__ == "__main__":
    unittest.main()


class JsonStandardOutput(ToolCase):
    """With -format json standard output holds JSON lines only: each failure's operator
    messages go to standard error instead, with the same exit status as a text report."""

    def break_credentials_at_bob(self):
        """Replaces the credentials file and forgets every session once bob is looked up,
        so that the run logs in again, from the broken file."""
        def hook(path):
            if "username=bob" in path and self.double.state.on_request is not None:
                self.double.state.on_request = None
                self.box.write("etc/omber/.keycloak.conf", "Username=admin\n")
                self.double.state.restart()
        self.double.state.on_request = hook

    def other_key(self):
        with open(self.box.path("etc/omber/.keycloak.conf")) as f:
            creds = f.read()
        self.box.seal()
        self.box.write("etc/omber/.keycloak.conf", creds)

    def test_failures(self):
        auth_failed = "Error: authentication failed. Make sure the Username and Password are correct"
        rows = [
            # name, set-up, arguments, exit status, operator messages, report lines (text, json)
            ("login refused", lambda: self.double.fail("token", status=401, times=1),
             ("-user", "alice", "email"), 2, [auth_failed], 0),
            ("key missing", lambda: os.remove(self.box.path("etc/omber/.keycloak.key")),
             ("-user", "alice", "email"), 1, ["Please put the key file for Keycloak by calling sealmint"], 0),
            ("credentials wrong", self.other_key, ("-user", "alice", "email"), 1,
             ["Error: Password is wrong, check the cred file",
              "Please put the right configuration file for Keycloak by calling sealmint"], 0),
            ("credentials broken before a new login", self.break_credentials_at_bob,
             ("-user", "alice,bob", "email"), 3,
             ["Error: Password is wrong, check the cred file",
              "Please put the right configuration file for Keycloak by calling sealmint"], 1),
            ("user missing", None, ("-user", "nobody", "email"), 3, [], 0),
            ("no log directory", lambda: os.rmdir(self.box.path("var/log/tavrin-query")),
             ("-user", "alice", "email"), 1,
             ["Error opening file: open ./var/log/tavrin-query/info.log: no such file or directory"], 0),
            ("one argument", None, (), 1, ["You must pass arguments, please call -h or --help for help"], 0),
        ]
        for name, set_up, args, rc, messages, reported in rows:
            outcomes = []
            for form in ((), ("-format=json",)):
                self.box.close()
                self.setUp()
                if set_up:
                    set_up()
                outcomes.append(self.run_tool(*(form + args)))
            text, js = outcomes
            with self.subTest(name):
                self.assertEqual((text.rc, js.rc), (rc, rc), outcomes)
                # The text report's messages, on its standard output after any report block.
                self.assertTrue(text.out.rstrip("\n").endswith("\n".join(messages)), text)
                lines = js.out.splitlines()
                self.assertEqual(len(lines), reported, js)
                for line in lines:
                    json.loads(line)
                shown = [line for line in js.err.splitlines() if line in messages]
                self.assertEqual(shown, messages, js)
                if os.path.exists(self.box.path("etc/omber/.keycloak.key")):
                    self.assertNoSecrets(js)
