"""The options beyond the seed's, end to end against the double: -realm and
-version of both tools (and -version of tavrin-seal), -keep-going and -format
of tavrin-query."""

import json
import os
import re
import unittest

from harness import ALICE, BOB, Sandbox, ToolCase, sample_fixture

TOOLS = ("tavrin-query", "tavrin-merge", "tavrin-seal")


def build_version():
    """The one version number of the build, as project() in CMakeLists.txt writes it."""
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(tavrin VERSION (\S+)", f.read()).group(1)


class Version(unittest.TestCase):
    """-version answers before the configuration, the log or the stored credentials are read."""

    def test_each_tool_prints_its_name_and_the_build_version(self):
        cases = [
            # name, arguments, exit status, whether the version is printed
            ("alone", ["-version"], 0, True),
            ("two dashes", ["--version"], 0, True),
            ("as true", ["-version=true"], 0, True),
            ("with other options", ["-user", "alice", "-version"], 0, True),
            ("after an item name it is an option error", ["-user", "alice", "email", "-version"], 2, False),
            ("not a boolean", ["-version=yes"], 2, False),
        ]
        for tool in TOOLS:
            for name, args, rc, printed in cases:
                with self.subTest(tool=tool, case=name):
                    # Nothing of the installed set-up is there: no configuration,
                    # no credentials, no log directory.
                    box = Sandbox(tool)
                    self.addCleanup(box.close)
                    os.rmdir(box.path("var/log/" + tool))
                    r = box.run(*args)
                    if printed:
                        self.assertEqual((r.rc, r.out, r.err), (rc, "%s %s\n" % (tool, build_version()), ""), r)
                    else:
                        self.assertNotIn(build_version(), r.out, r)
                        if rc is not None:
                            self.assertEqual(r.rc, rc, r)
                    self.assertFalse(os.path.exists(box.path("etc/omber/.keycloak.key")))

    def test_version_false_runs_as_without_it(self):
        box = Sandbox("tavrin-query")
        self.addCleanup(box.close)
        r = box.run("-version=false", "-user", "alice", "email")
        self.assertEqual((r.rc, r.out), (1, ""), r)
        self.assertIn("cannot read the client configuration", r.err)

    def test_a_failed_write_fails_the_run(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                box = Sandbox(tool)
                self.addCleanup(box.close)
                with open("/dev/full", "w") as full:
                    r = box.run("-version", stdout=full)
                self.assertEqual(r.rc, 1, r)
                self.assertIn("write standard output: no space left on device", r.err)


OTHER_ALICE = "0aa1b2c3-d4e5-4f60-8a7b-9c0d1e2f3a44"


class Realm(ToolCase):
    """-realm overrides the configuration file's realm lines; the file is still read."""

    def fixture(self):
        f = sample_fixture()
        for name in ("other", "other realm/x"):
            f["realms"][name] = {
                "users": [{"id": OTHER_ALICE, "username": "alice", "enabled": True, "email": "alice@other.example",
                           "attributes": {"department": ["other"]}}],
                "groups": []}
        return f

    def setUp(self):
        super().setUp()
        os.makedirs(self.box.path("var/log/tavrin-merge"))
        self.box.write("in.json", '{"lastName":"Elsewhere"}')

    def search_path(self, realm):
        return "/admin/realms/%s/users/?username=alice&exact=true&enabled=true" % realm

    def test_query_and_merge_use_the_given_realm(self):
        confs = {
            "realm line": "endpoint = %s\nrealm = demo\n" % self.double.endpoint,
            "two realm lines": "realm = x\nendpoint = %s\nrealm = demo\n" % self.double.endpoint,
            "no realm line": "endpoint = %s\n" % self.double.endpoint,
        }
        rows = [
            # tool, arguments, standard output, first admin path
            ("tavrin-query", ("-realm", "other", "-user", "alice", "email", "department"),
             "result for alice:\nDEPARTMENT=other\nEMAIL=alice@other.example\n", self.search_path("other")),
            ("tavrin-query", ("-realm=demo", "-user", "alice", "email"),
             "result for alice:\nEMAIL=alice@example.org\n", self.search_path("demo")),
            # A realm name is one path segment, whatever it holds.
            ("tavrin-query", ("-realm", "other realm/x", "-user", "alice", "email"),
             "result for alice:\nEMAIL=alice@other.example\n", self.search_path("other%20realm%2Fx")),
            ("tavrin-merge", ("-user", "alice", "-realm", "other", "-filename", "in.json"), "",
             self.search_path("other")),
        ]
        for conf_name, conf in confs.items():
            for tool, args, out, path in rows:
                with self.subTest(conf=conf_name, tool=tool, args=args):
                    self.box.write("etc/tavrin/tavrin-client.conf", conf)
                    before = len(self.admin_requests())
                    r = self.box.run(*args, tool=tool)
                    self.assertEqual((r.rc, r.out, r.err), (0, out, ""), r)
                    self.assertEqual(self.admin_requests()[before]["path"], path)
                    self.assertTrue(all("/realms/other/" in q["path"] or "/realms/demo/" in q["path"] or
                                        "/realms/other%20realm%2Fx/" in q["path"]
                                        for q in self.admin_requests()[before:]))
        self.assertEqual(self.double.user("other", OTHER_ALICE)["lastName"], "Elsewhere")
        self.assertNotEqual(self.double.user("demo", ALICE)["lastName"], "Elsewhere")

    def test_the_cause_names_the_given_realm(self):
        r = self.run_tool("-realm", "other", "-user", "bob", "email")
        self.assertEqual((r.rc, r.out), (3, ""), r)
        self.assertEqual(r.cause(), "no enabled user named bob in realm other")
        r = self.run_tool("-realm", "nosuch", "-user", "alice", "email")
        self.assertEqual((r.rc, r.out), (3, ""), r)
        self.assertEqual(r.entries()[-2:], ["Error: status code is not 200 OK", "Error by receiving user data"])
        self.assertEqual(r.cause(), "user search failed: status 404 (Realm not found.): realm nosuch does not "
                                    "exist on %s; correct -realm or the client configuration" % self.double.endpoint)

    def test_option_errors_and_the_configuration_still_read(self):
        for tool in ("tavrin-query", "tavrin-merge"):
            with self.subTest(tool=tool):
                for args, complaint in ((["-realm="], "flag needs a non-empty value: -realm"),
                                        (["-realm", ""], "flag needs a non-empty value: -realm"),
                                        (["-realm"], "flag needs an argument: -realm")):
                    r = self.box.run("-user", "alice", *args, tool=tool)
                    self.assertEqual((r.rc, r.out, r.err.split("\n")[0]), (2, "", complaint), r)
                os.rename(self.box.path("etc/tavrin/tavrin-client.conf"), self.box.path("conf"))
                r = self.box.run("-realm", "other", "-user", "alice", "-endpoint", self.double.endpoint, "email",
                                 tool=tool)
                os.rename(self.box.path("conf"), self.box.path("etc/tavrin/tavrin-client.conf"))
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertIn("cannot read the client configuration", r.cause())


AFTER = '%s found after the other arguments ("%s"): options come before other arguments'
AFTER_END = '%s found after "--": options come before other arguments'
LEFT_OVER = '-batch takes one file: "%s" is left over (options come before other arguments)'
MERGE = ["-user", "alice", "-filename", "in.json"]


class AfterTheOtherArguments(ToolCase):
    """An option added to a tool is refused after the other arguments, where the
    parse has ended; the tool's first options keep their old meaning there."""

    def setUp(self):
        super().setUp()
        os.makedirs(self.box.path("var/log/tavrin-merge"))
        self.box.write("in.json", '{"lastName":"Elsewhere"}')
        for name in ("a.jsonl", "b.jsonl"):
            self.box.write(name, '{"user": "alice", "merge": {"lastName": "Elsewhere"}}\n')

    def test_refused_before_anything_is_sent(self):
        rows = [
            # tool, arguments, the complaint
            ("tavrin-merge", MERGE + ["stray", "-dry-run"], AFTER % ("-dry-run", "stray")),
            ("tavrin-merge", MERGE + ["stray", "--dry-run=true"], AFTER % ("-dry-run", "stray")),
            ("tavrin-merge", MERGE + ["--", "-dry-run"], AFTER_END % "-dry-run"),
            ("tavrin-merge", MERGE + ["stray", "-user", "bob", "-realm", "other"], AFTER % ("-realm", "stray")),
            ("tavrin-merge", MERGE + ["stray", "-batch=a.jsonl"], AFTER % ("-batch", "stray")),
            ("tavrin-merge", MERGE + ["stray", "--version"], AFTER % ("-version", "stray")),
            # What "-batch *.jsonl -dry-run" gives with two files.
            ("tavrin-merge", ["-batch", "a.jsonl", "b.jsonl", "-dry-run"], AFTER % ("-dry-run", "b.jsonl")),
            ("tavrin-merge", ["-dry-run", "-batch", "a.jsonl", "b.jsonl"], LEFT_OVER % "b.jsonl"),
            ("tavrin-merge", ["-batch", "a.jsonl", "--", "b.jsonl"], LEFT_OVER % "b.jsonl"),
            ("tavrin-merge", ["-batch", "a.jsonl", "stray", "-user", "bob"], LEFT_OVER % "stray"),
            ("tavrin-query", ["-user", "alice", "email", "-format", "json"], AFTER % ("-format", "email")),
            ("tavrin-query", ["-user", "alice", "email", "--where=email=x"], AFTER % ("-where", "email")),
            ("tavrin-query", ["-user", "alice", "email", "-group", "/staff"], AFTER % ("-group", "email")),
            ("tavrin-query", ["-user", "alice", "email", "-keep-going=false"], AFTER % ("-keep-going", "email")),
            ("tavrin-query", ["-user", "alice", "email", "-attributes", "x", "-realm", "other"],
             AFTER % ("-realm", "email")),
            ("tavrin-query", ["-user", "alice", "--", "-format=text"], AFTER_END % "-format"),
        ]
        for tool, args, complaint in rows:
            with self.subTest(tool=tool, args=args):
                r = self.box.run(*args, tool=tool)
                self.assertEqual((r.rc, r.out), (2, ""), r)
                self.assertEqual(r.err.split("\n")[:2], [complaint, "Usage of %s:" % r.argv0], r)
        # Not even a login: the complaint comes before anything reaches the server.
        self.assertEqual(self.double.requests, [])
        self.assertNotEqual(self.double.user("demo", ALICE)["lastName"], "Elsewhere")

    def test_a_second_batch_file_is_refused_before_the_configuration_is_read(self):
        os.remove(self.box.path("etc/tavrin/tavrin-client.conf"))
        r = self.box.run("-batch", "a.jsonl", "b.jsonl", tool="tavrin-merge")
        self.assertEqual((r.rc, r.out, r.err.split("\n")[0]), (2, "", LEFT_OVER % "b.jsonl"), r)

    def test_first_options_after_the_other_arguments_keep_their_meaning(self):
        # Item names of tavrin-query, among them -h and the malformed ---format.
        r = self.box.run("-user", "alice", "email", "-h", "-user", "bob", "---format", tool="tavrin-query")
        self.assertEqual((r.rc, r.out), (0, "result for alice:\nEMAIL=alice@example.org\n"), r)
        self.assertIn("item -h matched no field", r.err)
        # Ignored by tavrin-merge: alice is updated from in.json.
        r = self.box.run(*MERGE, "stray", "-user", "bob", "-filename", "missing.json", tool="tavrin-merge")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        self.assertEqual(self.double.user("demo", ALICE)["lastName"], "Elsewhere")
        r = self.box.run("-batch", "a.jsonl", "--", tool="tavrin-merge")
        self.assertEqual((r.rc, r.out), (0, ""), r)


ALICE_EMAIL = "result for alice:\nEMAIL=alice@example.org\n"
BOB_EMAIL = "result for bob:\nEMAIL=\n"


class KeepGoing(ToolCase):
    """-keep-going: a missing user or unreadable groups end only that user's part."""

    def causes(self, r):
        return [line for line in r.err.splitlines()
                if line.startswith("tavrin-query: ") and not line.startswith("tavrin-query: warning")]

    def test_failures_that_the_run_goes_on_after(self):
        cases = [
            # name, users, items, fault, exit status, standard output, causes
            ("a missing user between two", "alice,nobody,bob", ["email"], None, 3,
             ALICE_EMAIL + "\n" + BOB_EMAIL, ["no enabled user named nobody in realm demo"]),
            # The double, as the server, lists no disabled user for enabled=true.
            ("a disabled user first", "carol,alice", ["email"], None, 3, ALICE_EMAIL,
             ["carol exists in realm demo but is disabled"]),
            ("the first user's groups", "alice,bob", ["email", "groups"],
             dict(operation="user_groups", status=500, times=1), 1,
             "result for bob:\nEMAIL=\ngroups:staff,id=g-eng-staff\n",
             ["user's groups failed: status 500"]),
            ("the first failure gives the status", "alice,nobody", ["groups"],
             dict(operation="user_groups", status=404, times=1), 1, "",
             ["user's groups failed: status 404", "no enabled user named nobody in realm demo"]),
            ("every user missing", "x,y", ["email"], None, 3, "",
             ["no enabled user named x in realm demo", "no enabled user named y in realm demo"]),
            ("nobody fails", "alice,bob", ["email"], None, 0, ALICE_EMAIL + "\n" + BOB_EMAIL, []),
        ]
        for name, users, items, fault, rc, out, causes in cases:
            with self.subTest(name):
                open(self.box.log_file, "w").close()
                self.double.state.faults.clear()
                if fault:
                    fault = dict(fault)
                    self.double.fail(fault.pop("operation"), **fault)
                r = self.run_tool("-keep-going", "-user", users, *items)
                self.assertEqual((r.rc, r.out), (rc, out), r)
                self.assertEqual([c.split(" (")[0] for c in self.causes(r)],
                                 ["tavrin-query: " + c for c in causes], r)
                # Each cause is in the log too, after the entries the failure always wrote.
                log = r.log_messages()
                for cause in self.causes(r):
                    self.assertIn(cause[len("tavrin-query: "):], log, r)
                if "missing" in name or "disabled" in name:
                    self.assertIn("Error, user_data is empty", log)

    def test_a_failed_lookup_request_still_ends_the_run(self):
        self.double.fail("user_search", status=500, times=1)
        r = self.run_tool("-keep-going", "-user", "alice,bob", "email")
        self.assertEqual((r.rc, r.out), (3, ""), r)
        self.assertEqual(len([q for q in self.admin_requests() if "username=" in q["path"]]), 1)

    def test_switched_off_it_ends_at_the_first_failure(self):
        for args in ([], ["-keep-going=false"]):
            with self.subTest(args=args):
                r = self.run_tool(*args, "-user", "alice,nobody,bob", "email")
                self.assertEqual((r.rc, r.out, r.cause()), (3, ALICE_EMAIL, "no enabled user named nobody in realm demo"), r)

    def test_with_the_json_report(self):
        r = self.run_tool("-keep-going", "-format", "json", "-user", "nobody,alice", "email")
        self.assertEqual(r.rc, 3, r)
        self.assertEqual([json.loads(line)["username"] for line in r.out.splitlines()], ["alice"])


def group_json(group, attributes):
    out = {"id": group["id"], "name": group["name"], "path": group.get("path", "/" + group["name"])}
    if attributes:
        out["attributes"] = group.get("attributes", {})
    return out


def expected_json(fixture, realm, name, items):
    """The JSON line of one user, from the double's fixture: key order as the report writes it."""
    users = fixture["realms"][realm]["users"]
    user = next(u for u in users if u["username"] == name)
    fields = {"id": "id", "username": "username", "firstname": "firstName", "lastname": "lastName",
              "email": "email"}
    got = {}
    for item in items:
        if item.lower() in fields:
            key = fields[item.lower()]
            if key in user:
                got[key] = user[key]
        elif item.upper() != "ATTRIBUTES" and item in user.get("attributes", {}):
            got[item] = user["attributes"][item]
    line = {"username": user["username"], "id": user["id"], "items": dict(sorted(got.items()))}
    if "groups" in items or "groups_attributes" in items:
        groups = {g["id"]: g for g in fixture["realms"][realm]["groups"]}
        line["groups"] = [group_json(groups[g], "groups_attributes" in items) for g in user["groups"]]
    return json.dumps(line, separators=(",", ":"), ensure_ascii=False, sort_keys=False) + "\n"


class JsonFormat(ToolCase):
    """-format json: one JSON object per user and line."""

    def test_the_typical_call_byte_for_byte(self):
        r = self.run_tool("-format", "json", "-user", "alice,bob", "-attributes", "email", "groups",
                          "groups_attributes", "department")
        self.assertEqual((r.rc, r.err, r.log), (0, "", ""), r)
        self.assertEqual(r.out.splitlines()[0],
                         '{"username":"alice","id":"%s","items":{"department":["sales","support"],'
                         '"email":"alice@example.org"},"groups":['
                         '{"id":"g-staff","name":"staff","path":"/staff","attributes":{"colour":["red","blue"],"floor":["2"]}},'
                         '{"id":"g-admins","name":"admins","path":"/admins","attributes":{}},'
                         '{"id":"g-eng","name":"engineering","path":"/engineering","attributes":{"building":["B"]}}]}'
                         % ALICE)
        # bob has no e-mail address: the field is not in his record, so not among his items.
        self.assertEqual(r.out.splitlines()[1],
                         '{"username":"bob","id":"%s","items":{},"groups":[{"id":"g-eng-staff","name":"staff",'
                         '"path":"/engineering/staff","attributes":{"floor":["5"]}}]}' % BOB)
        self.assertNoSecrets(r)

    def test_items_and_groups_as_the_fixture_holds_them(self):
        fixture = sample_fixture()
        cases = [
            (["alice"], ["Email", "FIRSTNAME", "lastname", "id", "username"]),
            (["alice"], ["phone", "floor", "Department", "attributes", "nothing"]),
            (["alice", "dave"], ["groups"]),
            (["dave"], ["groups_attributes", "lastName"]),
            (["bob", "alice"], []),
            (["ALICE"], ["username"]),
        ]
        for users, items in cases:
            with self.subTest(users=users, items=items):
                r = self.run_tool("-format=json", "-user", ",".join(users), *items)
                self.assertEqual(r.rc, 0, r)
                want = "".join(expected_json(fixture, "demo", u.lower(), items) for u in users)
                self.assertEqual(r.out, want)
                self.assertNotIn("nothing is reported", r.err)

    def test_groups_of_one_name_stay_apart(self):
        self.double.state.realms["demo"]["users"][ALICE]["groups"] = ["g-staff", "g-eng-staff"]
        for brief in (False, True):
            with self.subTest(brief_groups_only=brief):
                self.double.state.brief_groups_only = brief
                r = self.run_tool("-format", "json", "-user", "alice", "groups_attributes")
                self.assertEqual((r.rc, r.err), (0, ""), r)
                groups = json.loads(r.out)["groups"]
                self.assertEqual([(g["path"], g["attributes"]) for g in groups],
                                 [("/staff", {"floor": ["2"], "colour": ["red", "blue"]}),
                                  ("/engineering/staff", {"floor": ["5"]})])

    def test_values_as_the_server_sent_them(self):
        user = {"id": "u-1", "username": "odd", "enabled": True, "firstName": 42, "lastName": None,
                "attributes": {"n": ["1.50", 1e3], "bare": "x", "ctl": ["a\u0007b\u007fc\u0085d"],
                               "empty": [], "nul": None}}
        self.double.fail("user_search", body=json.dumps([user]).replace("1000.0", "1e3"))
        r = self.run_tool("-format", "json", "-user", "odd", "firstname", "lastname", "email", "n", "bare",
                          "ctl", "empty", "nul")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out, '{"username":"odd","id":"u-1","items":{"bare":["x"],'
                                '"ctl":["a\\u0007b\\u007fc\\u0085d"],"empty":[],"firstName":42,"lastName":null,'
                                '"n":["1.50",1e3]}}\n')

    def test_an_answer_that_is_not_utf8_is_refused_as_in_the_text_report(self):
        body = b'[{"id":"u-2","username":"bytes","attributes":{"a":["x\xff\xc3y"]}}]'
        for fmt in ("text", "json"):
            with self.subTest(format=fmt):
                self.double.fail("user_search", body=body, times=1)
                r = self.run_tool("-format", fmt, "-user", "bytes", "a")
                self.assertEqual((r.rc, r.out, r.cause()), (3, "", "user search failed: not JSON: invalid UTF-8 at byte 54"), r)

    def test_the_same_requests_as_the_text_report(self):
        for items in (["email"], ["groups"], ["groups_attributes"]):
            with self.subTest(items=items):
                before = len(self.admin_requests())
                self.run_tool("-user", "alice", *items)
                text = [q["path"] for q in self.admin_requests()[before:]]
                before = len(self.admin_requests())
                self.run_tool("-format", "json", "-user", "alice", *items)
                self.assertEqual([q["path"] for q in self.admin_requests()[before:]], text)

    def test_text_is_the_report_of_before_and_other_values_are_option_errors(self):
        args = ["-user", "alice,bob", "-attributes", "email", "groups", "groups_attributes", "department"]
        plain = self.run_tool(*args)
        r = self.run_tool("-format", "text", *args)
        self.assertEqual((r.rc, r.out, r.err), (plain.rc, plain.out, plain.err), r)
        for value, complaint in (("xml", 'invalid value "xml" for -format: the choices are text, json and csv'),
                                 ("JSON", 'invalid value "JSON" for -format: the choices are text, json and csv'),
                                 ("", "flag needs a non-empty value: -format")):
            with self.subTest(value=value):
                r = self.run_tool("-format", value, "-user", "alice", "email")
                self.assertEqual((r.rc, r.out, r.err.split("\n")[0]), (2, "", complaint), r)
                self.assertIn("  -format string\n    \tthe report's <format>: text (the default), json or csv\n", r.err)


if __name__ == "__main__":
    unittest.main()
