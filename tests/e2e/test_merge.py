"""tavrin-merge end to end: the test build of the program against the double."""

import copy
import json
import os
import signal
import subprocess
import time

from harness import ALICE, BIN_DIR, BOB, DAVE, STAMP, Sandbox, ToolCase, instrumented, sample_fixture

USAGE = """Usage of {0}:
  -batch string
    \ta JSON Lines file of merges, one user a line
  -client string
    \tthe <clientId> of the client whose roles -grant and -revoke name
  -create
    \tcreate the user when no user has its name, from the -filename input (enabled unless -disable), then apply the rest
  -delete
    \tdelete the user, which must be disabled already
  -disable
    \tdisable the user
  -dry-run
    \tshow the changes without sending them
  -email-verified string
    \tset whether the user's e-mail address is verified: true or false
  -enable
    \tenable the user (a disabled user is found for it)
  -endpoint string
    \tan endpoint
  -filename string
    \ta JSON file
  -grant string
    \tgrant the user a realm <role>, or with -client that client's (may be given more than once)
  -include-disabled
    \tfind and change the user even when it is disabled
  -join string
    \tadd the user to the group at a <path>, as /staff/dev (may be given more than once)
  -leave string
    \tremove the user from the group at a <path> (may be given more than once)
  -logout
    \tend the user's sessions (its offline sessions stay)
  -parallel string
    \tthe most <requests> in flight at once, from 1 to 32
  -permanent
    \twith -set-password: the user need not change it at login
  -realm string
    \ta <realm> instead of the configuration file's
  -required-actions string
    \treplace the user's required <actions>, as UPDATE_PASSWORD,VERIFY_EMAIL (empty: none)
  -revoke string
    \trevoke a realm <role> of the user, or with -client that client's (may be given more than once)
  -set-password
    \tset a new password read from the terminal (twice, without echo) or the first line of standard input; temporary unless -permanent
  -user string
    \ta <name> of the user
  -version
    \tprint the version and exit
"""

KEYS = ["id", "createdTimestamp", "username", "enabled", "totp", "emailVerified", "firstName",
        "lastName", "email", "federationLink", "disableableCredentialTypes", "requiredActions",
        "notBefore", "access", "attributes"]


class MergeCase(ToolCase):
    tool = "tavrin-merge"

    def merge(self, user, content, *extra):
        if content is not None:
            self.box.write("input.json", content)
        return self.run_tool("-user", user, "-filename", "input.json", *extra)

    def puts(self):
        return [r for r in self.double.requests if r["method"] == "PUT"]

    def batch(self, lines, *extra, **kw):
        self.box.write("batch.jsonl", "".join(line + "\n" for line in lines))
        return self.run_tool("-batch", "batch.jsonl", *extra, **kw)

    def query(self, *args):
        box = Sandbox("tavrin-query")
        self.addCleanup(box.close)
        box.config(self.double.endpoint)
        box.seal()
        return box.run(*args)


class Merge(MergeCase):
    def test_typical_merge(self):
        r = self.merge("alice", json.dumps({
            "firstName": "Alicia", "lastName": "", "email": "alicia@example.org",
            "attributes": {"department": "research", "phone": ["+44 1", "+44 2"]}}))
        # The empty lastName is ignored, and said so.
        empty = "Warning: input key lastName is empty and has no effect"
        self.assertEqual((r.rc, r.out, r.err), (0, "", empty + "\n"), r)
        self.assertEqual(r.log_messages(), [empty, "Updated user alice (ID %s): fields firstName, email; "
                                            "attributes department, phone" % ALICE])
        self.assertNoSecrets(r)
        put, = self.puts()
        self.assertEqual(put["path"], "/admin/realms/demo/users/" + ALICE)
        self.assertEqual(put["headers"]["Content-Type"], "application/json")
        issued = next(iter(self.double.state.tokens))
        self.assertEqual(put["headers"]["Authorization"], "Bearer " + issued)
        body = put["body"].decode()
        self.assertEqual(body, json.dumps(json.loads(body), separators=(",", ":")), "compact")
        sent = json.loads(body)
        self.assertEqual(list(sent), KEYS)
        self.assertEqual(sent["createdTimestamp"], "")
        self.assertIsNone(sent["federationLink"])
        self.assertEqual(sent["attributes"], {"department": "research", "floor": ["3"],
                                              "phone": ["+44 1", "+44 2"]})
        self.assertEqual(list(sent["access"]), sorted(sent["access"]))
        user = self.double.user("demo", ALICE)
        self.assertEqual((user["firstName"], user["lastName"], user["email"]),
                         ("Alicia", "Liddell", "alicia@example.org"))
        self.assertEqual(user["attributes"], {"department": ["research"], "floor": ["3"],
                                              "phone": ["+44 1", "+44 2"]})
        self.assertEqual(self.double.connections, 1)
        q = self.query("-user", "alice", "-attributes", "email", "phone", "department")
        self.assertEqual(q.out, "result for alice:\nDEPARTMENT=research\nEMAIL=alicia@example.org\n"
                                "PHONE=+44 1\n")

    def test_no_op_inputs_send_the_record_back(self):
        before = self.double.user("demo", ALICE)
        no_effect = "Warning: input key %s has no effect\n"
        for content, err in (("{}", ""),
                             ('{"id":"other","enabled":false,"requiredActions":["X"]}',
                              "".join(no_effect % k for k in ("id", "enabled", "requiredActions")))):
            with self.subTest(content=content):
                r = self.merge("alice", content)
                self.assertEqual((r.rc, r.out, r.err), (0, "", err), r)
                sent = json.loads(self.puts()[-1]["body"])
                self.assertEqual(self.puts()[-1]["path"], "/admin/realms/demo/users/" + ALICE)
                self.assertEqual(sent["attributes"], before["attributes"])
                self.assertEqual(sent["enabled"], True)
                after = self.double.user("demo", ALICE)
                self.assertEqual(after, before)
        q = self.query("-user", "alice", "-attributes", "email", "firstname")
        self.assertEqual(q.out, "result for alice:\nEMAIL=alice@example.org\nFIRSTNAME=Alice\n")

    def test_user_without_attributes(self):
        r = self.merge("bob", '{"attributes":{"team":"blue"},"FirstName":"Robert"}')
        self.assertEqual((r.rc, r.out), (0, ""), r)
        user = self.double.user("demo", BOB)
        self.assertEqual(user["attributes"], {"team": ["blue"]})
        self.assertEqual(user["firstName"], "Robert")

    def test_statuses_other_than_204(self):
        for status in (200, 400, 409, 500):
            with self.subTest(status=status):
                open(self.box.log_file, "w").close()
                self.double.fail("update", status=status, body="{}")
                r = self.merge("alice", '{"firstName":"X"}')
                self.assertEqual(r.rc, 1, r)
                self.assertEqual(r.out, "Error: status code is %d \nError by sending data\n" % status)
                self.assertEqual(r.entries(), ["Error: status code is %d " % status])
                self.assertNoSecrets(r)
        self.assertEqual(self.double.user("demo", ALICE)["firstName"], "Alice")

    def test_duplicate_email_is_refused_by_the_server(self):
        r = self.merge("dave", '{"email":"alice@example.org"}')
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out, "Error: status code is 409 \nError by sending data\n")
        self.assertEqual(self.double.user("demo", DAVE)["email"], "dave@example.org")

    def test_missing_input_file_logs_in_first(self):
        r = self.merge("alice", None)
        self.assertEqual((r.rc, r.out), (1, "Cant prepare data from a JSON file, check the file\n"), r)
        self.assertEqual(r.entries(), [])
        self.assertEqual(r.cause(), "cannot read the input file: open input.json: no such file or directory")
        self.assertEqual([q["path"] for q in self.double.requests],
                         ["/realms/master/protocol/openid-connect/token",
                          "/realms/master/protocol/openid-connect/logout"])

    def test_unknown_or_disabled_user(self):
        for name in ("nobody", "carol"):
            with self.subTest(name=name):
                open(self.box.log_file, "w").close()
                r = self.merge(name, '{"firstName":"X"}')
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.entries(), ["Error while reading body",
                                                    "Error by receiving user data"])
        self.assertEqual(self.puts(), [])

    def test_lookup_answers_without_a_usable_record(self):
        not_a_list = ["Error while reading body", "Error by receiving user data"]
        cases = [("null", "", not_a_list, "user search failed: the answer is not a JSON list"),
                 ('[{"username":"alice"}]', "Cant get user id\n", ["Error: the user record has no ID"],
                  "the user record from the server has no ID"),
                 ('{"id":"x"}', "", not_a_list, "user search failed: the answer is not a JSON list")]
        for body, out, log, cause in cases:
            with self.subTest(body=body):
                open(self.box.log_file, "w").close()
                self.double.fail("user_search", body=body, times=1)
                r = self.merge("alice", '{"firstName":"X"}')
                self.assertEqual((r.rc, r.out, r.entries(), r.cause()), (1, out, log, cause), r)
        self.assertEqual(self.puts(), [])

    def test_several_records_go_to_the_first_records_id(self):
        two = [{"id": DAVE, "username": "dave", "enabled": True, "email": "dave@example.org"},
               {"id": ALICE, "username": "alice", "enabled": True}]
        self.double.fail("user_search", body=json.dumps(two), times=1)
        r = self.merge("dave", '{"lastName":"Jones"}')
        self.assertEqual(r.rc, 0, r)
        put, = self.puts()
        self.assertEqual(put["path"], "/admin/realms/demo/users/" + DAVE)
        self.assertEqual(json.loads(put["body"])["id"], DAVE)

    def test_login_failure_exits_1(self):
        self.box.seal(password="wrong")
        r = self.merge("alice", "{}")
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out, "Error: authentication failed. Make sure the Username and Password are correct\n")
        self.assertNoSecrets(r)

    def test_update_connection_failures(self):
        for fault, out in ((dict(drop="before_status"), "Login failed, check the connection, client.Do()\n"),):
            with self.subTest(fault=fault):
                self.double.fail("update", **fault)
                r = self.merge("alice", '{"firstName":"X"}')
                self.assertEqual(r.rc, 1, r)
                self.assertEqual(r.out, out + "Error by sending data\n")

    def test_update_dropped_on_the_reused_connection_is_sent_again_whole(self):
        # The record is written while it is sent: sending it again starts it from its first byte.
        self.double.fail("update", drop="before_status", times=1)
        r = self.merge("alice", '{"firstName":"Alicia"}')
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        first, again = self.puts()
        self.assertEqual(again["body"], first["body"])
        self.assertEqual(json.loads(again["body"])["firstName"], "Alicia")
        self.assertEqual(self.double.user("demo", ALICE)["firstName"], "Alicia")

    def test_help_and_option_errors(self):
        for args, rc, complaint in ((["-h"], 0, ""), (["--help"], 0, ""),
                                    (["-file", "x"], 2, "flag provided but not defined: -file\n")):
            with self.subTest(args=args):
                r = self.run_tool(*args, argv0="tm")
                self.assertEqual((r.rc, r.out, r.err), (rc, "", complaint + USAGE.format(r.argv0)))

    def test_comma_in_user_name_is_part_of_the_name(self):
        r = self.merge("alice,bob", "{}")
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(self.admin_requests()[0]["path"],
                         "/admin/realms/demo/users/?username=alice%2Cbob&exact=true&enabled=true")


class ReadBack(MergeCase):
    """After a 204 the user is read back once by ID, and values the server did not store fail the run."""

    def fixture(self):
        f = sample_fixture()
        f["realms"]["demo"]["profile"] = {"declared": ["department"]}
        return f

    def test_declared_attribute_is_checked_by_one_read(self):
        r = self.merge("alice", '{"firstName":"Alicia","attributes":{"department":"research"}}')
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        self.assertEqual(r.log_messages(), ["Updated user alice (ID %s): fields firstName; "
                                            "attributes department" % ALICE])
        self.assertEqual([(q["method"], q["path"]) for q in self.admin_requests()[1:]],
                         [("PUT", "/admin/realms/demo/users/" + ALICE),
                          ("GET", "/admin/realms/demo/users/" + ALICE)])

    def test_undeclared_attribute_is_reported(self):
        line = ("Error: the server did not store attribute %s; undeclared attributes need the realm's "
                "unmanaged attribute policy")
        r = self.merge("alice", '{"attributes":{"phone":"1","department":"d","room":["7"]}}')
        self.assertEqual((r.rc, r.out), (1, "%s\n%s\n" % (line % "phone", line % "room")), r)
        self.assertEqual(r.entries(), ["Updated user alice (ID %s): fields none; attributes department, "
                                       "phone, room" % ALICE, line % "phone", line % "room"])
        self.assertEqual(r.cause(), "the update was accepted, but the server did not store 2 values "
                                    "of the input; the unmanaged attribute policy is set in the admin "
                                    "console under Realm settings > General > Unmanaged Attributes")
        # What the server could store was stored; the hidden phone and floor were kept as they were.
        self.assertEqual(self.double.user("demo", ALICE)["attributes"],
                         {"department": ["d"], "floor": ["3"], "phone": ["+44 20 7946 0000"]})

    def test_e_mail_the_server_lowers_beyond_ascii(self):
        change = json.dumps({"email": "\u00c9lise@Example.org"})
        r = self.merge("alice", change)
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        self.assertEqual(self.double.user("demo", ALICE)["email"], "\u00e9lise@example.org")
        # Merged again, the same address is no change.
        r = self.merge("alice", change, "-dry-run")
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.assertEqual(r.entries()[-1], "Dry run for user alice (ID %s), nothing sent: the update would "
                                          "change fields none; attributes none" % ALICE)

    def test_accepted_but_not_applied(self):
        self.double.fail("update", status=204, body="")
        r = self.merge("alice", '{"lastName":"Changed","username":"alice"}')
        self.assertEqual((r.rc, r.out), (1, "Error: the server did not store lastName; the realm's user "
                                            "profile may not let administrators edit it\n"), r)

    def test_read_back_failure(self):
        self.double.fail("user_read", status=500, body="{}")
        r = self.merge("alice", '{"lastName":"Changed"}')
        line = "Error: the update was accepted, but the user could not be read back to check it"
        self.assertEqual((r.rc, r.out), (1, line + "\n"), r)
        self.assertEqual(r.entries(), ["Updated user alice (ID %s): fields lastName; attributes none" % ALICE,
                                       "Error: status code is not 200 OK", line])
        self.assertEqual(r.cause(), "read-back of the user failed: status 500")
        self.assertEqual(self.double.user("demo", ALICE)["lastName"], "Changed")

    def test_input_that_sets_nothing_reads_nothing_back(self):
        r = self.merge("alice", '{"firstName":"","attributes":{}}')
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.assertEqual(self.admin_requests()[-1]["method"], "PUT")

    def test_user_name_change_needs_the_realm_setting(self):
        r = self.merge("alice", '{"username":"alicia"}')
        self.assertEqual((r.rc, r.out), (1, "Error: status code is 400 \nError by sending data\n"), r)


NOT_STORED = "  (not stored: undeclared, the realm's unmanaged attribute policy is off)"
WOULD_NOT_STORE = ("the update would be accepted, but the server would not store %s of the input; the unmanaged "
                   "attribute policy is set in the admin console under Realm settings > General > "
                   "Unmanaged Attributes")


LAST = "D\u00fcnn \"\\\u0001"


class DryRun(MergeCase):
    """-dry-run looks the user up and merges, then prints the changes instead of sending them."""

    CASES = [
        # name, user, input, standard output, the log entry's "fields ...; attributes ..."
        ("names, e-mail and attributes", "alice",
         {"firstName": "Alicia", "lastName": "", "email": "alicia@example.org",
          "attributes": {"department": "research", "phone": ["+44 20 7946 0000"], "room": 7}},
         'firstName: "Alice" -> "Alicia"\nemail: "alice@example.org" -> "alicia@example.org"\n'
         'attributes.department: ["sales","support"] -> ["research"]\nattributes.room: (none) -> ["7"]\n',
         "fields firstName, email; attributes department, room"),
        ("what the server keeps already", "alice",
         {"firstName": "Alice", "email": "ALICE@Example.org", "username": "Alice",
          "attributes": {"floor": 3, "phone": ["+44 20 7946 0000", ""]}},
         "", "fields none; attributes none"),
        ("an attribute removed", "alice", {"attributes": {"phone": "", "floor": []}},
         'attributes.floor: ["3"] -> (none)\nattributes.phone: ["+44 20 7946 0000"] -> (none)\n',
         "fields none; attributes floor, phone"),
        ("a user without names or attributes", "bob", {"firstName": "Robert", "attributes": {"team": ["a", ""]}},
         'firstName: (none) -> "Robert"\nattributes.team: (none) -> ["a"]\n',
         "fields firstName; attributes team"),
        ("values written as JSON", "dave", {"lastName": LAST, "attributes": {"n": {"k": 1}}},
         "lastName: (none) -> %s\nattributes.n: (none) -> %s\n"
         % (json.dumps(LAST, ensure_ascii=False), json.dumps(['{"k":1}'])),
         "fields lastName; attributes n"),
        ("an input that sets nothing", "alice", {}, "", "fields none; attributes none"),
    ]

    def test_changes_are_printed_and_nothing_is_sent(self):
        for name, user, change, out, summary in self.CASES:
            with self.subTest(name):
                open(self.box.log_file, "w").close()
                before = len(self.double.requests)
                r = self.merge(user, json.dumps(change), "-dry-run")
                self.assertEqual((r.rc, r.out), (0, out), r)
                ids = {"alice": ALICE, "bob": BOB, "dave": DAVE}
                self.assertEqual(r.entries()[-1], "Dry run for user %s (ID %s), nothing sent: the update would "
                                                  "change %s" % (user, ids[user], summary))
                self.assertNoSecrets(r)
                paths = [q["path"] for q in self.double.requests[before:]]
                # The profile is read only when an attribute would change.
                profile = ["/admin/realms/demo/users/profile"] if "attributes." in out else []
                self.assertEqual(paths[1:], ["/admin/realms/demo/users/?username=%s&exact=true&enabled=true" % user]
                                 + profile + ["/realms/master/protocol/openid-connect/logout"])
        self.assertEqual(self.puts(), [])
        self.assertEqual(self.double.user("demo", ALICE)["firstName"], "Alice")

    def test_switch_forms(self):
        for args, rc, sent in ((["-dry-run=true"], 0, 0), (["-dry-run=false"], 0, 1), (["--dry-run"], 0, 0),
                               (["-dry-run=yes"], 2, 0)):
            with self.subTest(args=args):
                before = len(self.puts())
                r = self.merge("alice", '{"lastName":"L"}', *args)
                self.assertEqual(r.rc, rc, r)
                self.assertEqual(len(self.puts()) - before, sent)
        r = self.run_tool("-dry-run=yes", "-user", "alice")
        self.assertEqual(r.err, 'invalid boolean value "yes" for -dry-run\n' + USAGE.format(r.argv0))

    def test_failures_end_as_without_the_switch(self):
        cases = [("nobody", '{"firstName":"X"}', "", "no enabled user named nobody in realm demo"),
                 ("carol", '{"firstName":"X"}', "", "no enabled user named carol in realm demo"),
                 ("alice", None, "Cant prepare data from a JSON file, check the file\n",
                  "cannot read the input file: open input.json: no such file or directory")]
        for user, content, out, cause in cases:
            with self.subTest(user=user):
                if content is None and "input.json" in os.listdir(self.box.root):
                    os.remove(self.box.path("input.json"))
                plain = self.merge(user, content)
                dry = self.merge(user, content, "-dry-run")
                self.assertEqual((dry.rc, dry.out, dry.cause()), (1, out, cause), dry)
                self.assertEqual((dry.rc, dry.out, dry.cause()), (plain.rc, plain.out, plain.cause()))
        self.assertEqual(self.puts(), [])


class DryRunProfile(MergeCase):
    """The realm's user profile tells which attributes an update would not store."""

    policy = None

    def fixture(self):
        f = sample_fixture()
        f["realms"]["demo"]["profile"] = {"declared": ["department"]}
        if self.policy:
            f["realms"]["demo"]["profile"]["unmanagedAttributePolicy"] = self.policy
        return f

    CHANGE = '{"lastName":"L","attributes":{"department":"research","badge":"B-7","room":["1","2"]}}'

    def test_policy_decides_what_is_marked(self):
        cases = [
            # policy, standard output, exit status
            (None, 'lastName: "Liddell" -> "L"\nattributes.badge: (none) -> ["B-7"]%s\n'
                   'attributes.department: ["sales","support"] -> ["research"]\n'
                   'attributes.room: (none) -> ["1","2"]%s\n' % (NOT_STORED, NOT_STORED), 1),
            ("ADMIN_VIEW", 'lastName: "Liddell" -> "L"\nattributes.badge: (none) -> ["B-7"]%s\n'
                           'attributes.department: ["sales","support"] -> ["research"]\n'
                           'attributes.room: (none) -> ["1","2"]%s\n'
             % ((NOT_STORED.replace("is off", "lets administrators only view them"),) * 2), 1),
            ("ENABLED", 'lastName: "Liddell" -> "L"\nattributes.badge: (none) -> ["B-7"]\n'
                        'attributes.department: ["sales","support"] -> ["research"]\n'
                        'attributes.room: (none) -> ["1","2"]\n', 0),
            ("ADMIN_EDIT", 'lastName: "Liddell" -> "L"\nattributes.badge: (none) -> ["B-7"]\n'
                           'attributes.department: ["sales","support"] -> ["research"]\n'
                           'attributes.room: (none) -> ["1","2"]\n', 0),
        ]
        users = self.double.state.realms["demo"]["users"]
        original = copy.deepcopy(users[ALICE])
        for policy, out, rc in cases:
            with self.subTest(policy=policy):
                self.double.state.realms["demo"]["profile"]["unmanagedAttributePolicy"] = policy
                users[ALICE] = copy.deepcopy(original)
                puts = len(self.puts())
                open(self.box.log_file, "w").close()
                r = self.merge("alice", self.CHANGE, "-dry-run")
                self.assertEqual((r.rc, r.out), (rc, out), r)
                self.assertEqual(len(self.puts()), puts)
                entry = ("Dry run for user alice (ID %s), nothing sent: the update would change fields lastName; "
                         "attributes badge, department, room" % ALICE)
                if rc:
                    entry += "; not stored: badge, room"
                    self.assertEqual(r.cause(), WOULD_NOT_STORE % "2 values")
                self.assertEqual(r.entries(), [entry])
                # The update itself ends with the status the dry run foretold.
                real = self.merge("alice", self.CHANGE)
                self.assertEqual(real.rc, rc, real)

    def test_servers_up_to_24_store_what_administrators_send_under_admin_view(self):
        for version, rc in ((24, 0), (25, 1)):
            with self.subTest(version=version):
                self.double.state.version = version
                self.double.state.realms["demo"]["version"] = version
                self.double.state.realms["demo"]["profile"]["unmanagedAttributePolicy"] = "ADMIN_VIEW"
                r = self.merge("alice", '{"attributes":{"badge":"B-%d"}}' % version, "-dry-run")
                self.assertEqual(r.rc, rc, r)
                real = self.merge("alice", '{"attributes":{"badge":"B-%d"}}' % version)
                self.assertEqual(real.rc, rc, real)
        self.assertEqual(sum(q["path"] == "/admin/serverinfo" for q in self.double.requests), 2)

    def test_profile_that_cannot_be_read_marks_nothing(self):
        for fault, why in ((dict(status=403, body='{"error":"HTTP 403 Forbidden"}'),
                            "user profile failed: status 403 (HTTP 403 Forbidden); the admin user lacks the "
                            "right for this"),
                           (dict(status=200, body="{"), None)):
            with self.subTest(fault=fault):
                self.double.fail("user_profile", times=1, **fault)
                r = self.merge("alice", '{"attributes":{"badge":"B-7"}}', "-dry-run")
                self.assertEqual((r.rc, r.out), (0, 'attributes.badge: (none) -> ["B-7"]\n'), r)
                warning, = [line for line in r.err.splitlines() if line.startswith("Warning")]
                self.assertTrue(warning.startswith("Warning: the realm's user profile cannot be read, so the "
                                                   "values it would not store are not marked: "), warning)
                if why:
                    self.assertTrue(warning.endswith(why), warning)

    def test_older_server_without_a_profile(self):
        self.double.state.version = 23
        r = self.merge("alice", '{"attributes":{"badge":"B-7"}}', "-dry-run")
        self.assertEqual((r.rc, r.out), (0, 'attributes.badge: (none) -> ["B-7"]\n'), r)
        self.assertIn("user profile failed: status 404", r.err)


def batch_line(user, change):
    return json.dumps({"user": user, "merge": change})


class Batch(MergeCase):
    """-batch: one login and one connection, each line merged as a single run would merge it."""

    def test_a_batch_with_every_kind_of_line(self):
        lines = [batch_line("alice", {"firstName": "Alicia", "attributes": {"department": "research"}}),
                 "",
                 batch_line("bob", {}),
                 batch_line("nobody", {"firstName": "X"}),
                 "[1, 2]",
                 '{"user": "bob", "merge": {"lastName": "B"}',
                 batch_line("dave", {"email": "alice@example.org", "fristName": "D"}),
                 "   ",
                 batch_line("bob", {"lastName": "Baker"})]
        r = self.batch(lines)
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out, "line 5: not a JSON object with user and merge\n"
                                "line 6: not a JSON object with user and merge\n"
                                "line 7 (dave): Error: status code is 409 \n"
                                "line 7 (dave): Error by sending data\n")
        causes = ["line 4 (nobody): no enabled user named nobody in realm demo",
                  "line 5: not a JSON object with user and merge",
                  "line 6: not JSON: unexpected end at byte 43",
                  "line 7 (dave): update failed: status 409 (User exists with same email)"]
        warning = "line 7 (dave): Warning: input key fristName has no effect"
        summary = "7 lines: 2 updated, 4 failed, 1 unchanged"
        self.assertEqual(r.err.splitlines(), ["tavrin-merge: " + c for c in causes[:3]] + [warning] +
                         ["tavrin-merge: " + causes[3], summary])
        self.assertEqual(r.log_messages(), [
            "line 1 (alice): Updated user alice (ID %s): fields firstName; attributes department" % ALICE,
            "line 3 (bob): Updated user bob (ID %s): fields none; attributes none" % BOB,
            "line 4 (nobody): Error while reading body",
            "line 4 (nobody): Error by receiving user data",
            causes[0], causes[1], causes[2], warning,
            "line 7 (dave): Error: status code is 409 ",
            causes[3],
            "line 9 (bob): Updated user bob (ID %s): fields lastName; attributes none" % BOB,
            summary])
        self.assertNoSecrets(r)
        self.assertEqual(self.double.connections, 1)
        tokens = [q for q in self.double.requests if q["path"].endswith("/token")]
        self.assertEqual(len(tokens), 1)
        self.assertEqual(self.double.user("demo", ALICE)["firstName"], "Alicia")
        self.assertEqual(self.double.user("demo", BOB)["lastName"], "Baker")
        self.assertEqual(self.double.user("demo", DAVE)["email"], "dave@example.org")

    def test_every_line_succeeds_from_standard_input(self):
        lines = [batch_line(name, {"attributes": {"team": "t%d" % i}}) for i, name in enumerate(("alice", "bob", "dave"))]
        self.box.write("unused", "")
        r = self.run_tool("-batch", "/dev/stdin", input="\n".join(lines))
        self.assertEqual((r.rc, r.out, r.err), (0, "", "3 lines: 3 updated, 0 failed, 0 unchanged\n"), r)
        self.assertEqual([self.double.user("demo", u)["attributes"]["team"] for u in (ALICE, BOB, DAVE)],
                         [["t0"], ["t1"], ["t2"]])
        r = self.run_tool("-batch", "/dev/stdin", input="\n \n")
        self.assertEqual((r.rc, r.out, r.err), (0, "", "0 lines: 0 updated, 0 failed, 0 unchanged\n"), r)

    def test_lines_that_are_not_merges(self):
        cases = [("null", "not a JSON object with user and merge"),
                 ('{"user": "alice"}', "merge is missing"),
                 ('{"merge": {}}', "user is missing"),
                 ('{"user": "", "merge": {}}', "user is not a text that names a user"),
                 ('{"user": ["alice"], "merge": {}}', "user is not a text that names a user"),
                 ('{"user": "alice", "merge": "x"}', "merge is not a JSON object"),
                 ('{"user": "alice", "merge": {}, "dry": true}', "the key dry is neither user nor merge"),
                 # Every JSON reader takes these lines as alice's: none may update bob instead.
                 ('{"user": "alice", "merge": {"lastName": "X"}, "USER": "bob"}',
                  "the key USER is neither user nor merge"),
                 ('{"u\u017fer": "bob", "merge": {"lastName": "X"}}', "the key u\u017fer is neither user nor merge"),
                 ('{"user": "alice", "merge": {"lastName": "X"}, "user": "bob"}',
                  "the key user is given more than once"),
                 ('{"user": "alice", "merge": {}} {}', "not JSON: text after the JSON value at byte 32"),
                 ("{\"user\": \"a\u0001\"}", None)]
        for line, why in cases:
            with self.subTest(line=line):
                r = self.batch([line])
                self.assertEqual((r.rc, r.out), (1, "line 1: not a JSON object with user and merge\n"), r)
                if why:
                    self.assertEqual(r.cause(), "line 1: " + why)
        self.assertEqual(self.puts(), [])

    def test_option_errors(self):
        for args in (["-user", "alice"], ["-filename", "input.json"], ["-filename="]):
            with self.subTest(args=args):
                r = self.run_tool("-batch", "batch.jsonl", *args, argv0="tm")
                self.assertEqual((r.rc, r.out), (2, ""), r)
                self.assertEqual(r.err, "-batch names the users and inputs: it cannot be given with -user or "
                                        "-filename\n" + USAGE.format(r.argv0))
        r = self.run_tool("-batch=", "-dry-run", argv0="tm")
        self.assertEqual((r.rc, r.err), (2, "flag needs a non-empty value: -batch\n" + USAGE.format(r.argv0)), r)
        self.assertEqual(self.double.requests, [])

    def test_unreadable_batch_file(self):
        for path, why in (("missing.jsonl", "open missing.jsonl: no such file or directory"),
                          (".", ".: not a regular file but a directory")):
            with self.subTest(path=path):
                r = self.run_tool("-batch", path)
                self.assertEqual((r.rc, r.out), (1, "Cant prepare data from a JSON file, check the file\n"), r)
                self.assertEqual(r.cause(), "cannot read the batch file: " + why)

    def test_dry_run_prints_each_change_with_its_line(self):
        lines = [batch_line("alice", {"firstName": "Alicia"}), batch_line("bob", {"firstName": "Bob"}),
                 batch_line("bob", {}), batch_line("nobody", {})]
        r = self.batch(lines, "-dry-run")
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out, 'line 1 (alice): firstName: "Alice" -> "Alicia"\n'
                                'line 2 (bob): firstName: (none) -> "Bob"\n')
        self.assertEqual(r.err.splitlines()[-1],
                         "4 lines: 2 would be updated, 1 failed, 1 unchanged (a dry run: nothing was sent)")
        self.assertIn("line 3 (bob): Dry run for user bob (ID %s), nothing sent: the update would change fields "
                      "none; attributes none" % BOB, r.log_messages())
        self.assertEqual(self.puts(), [])


FULL_LOG = "write ./var/log/tavrin-merge/info.log: no space left on device"


class UnloggedUpdate(MergeCase):
    """An update the server applied whose log entry cannot be written (the log on a full
    file system) fails the run, and says so."""

    def setUp(self):
        super().setUp()
        os.symlink("/dev/full", self.box.log_file)

    def test_single_run(self):
        for extra, rc, causes in (
                ((), 1, ["the update of alice was applied but could not be logged: " + FULL_LOG]),
                # A dry run sends nothing, so there is no update to log.
                (("-dry-run",), 0, [])):
            with self.subTest(extra=extra):
                r = self.merge("alice", '{"lastName": "Logged"}', *extra)
                self.assertEqual(r.rc, rc, r)
                self.assertEqual(r.err_lines(), ["tavrin-merge: " + c for c in causes], r)
        self.assertEqual(len(self.puts()), 1)
        self.assertEqual(self.double.user("demo", ALICE)["lastName"], "Logged")

    def test_a_batch_stops_after_the_line(self):
        bob = self.double.user("demo", BOB)
        r = self.batch([batch_line("alice", {"lastName": "Logged"}), batch_line("bob", {"lastName": "B"})])
        self.assertEqual((r.rc, r.out), (1, ""), r)
        self.assertEqual(r.err.splitlines(), [
            "tavrin-merge: line 1 (alice): the update of alice was applied but could not be logged: " + FULL_LOG,
            "1 line: 1 updated, 0 failed, 0 unchanged; stopped after line 1, whose update could not be logged"])
        self.assertEqual(len(self.puts()), 1)
        self.assertEqual(self.double.user("demo", BOB), bob)


class StopSignal(MergeCase):
    """SIGINT or SIGTERM: the update in flight is finished and logged, one not yet sent is
    not sent, the batch's summary says where it stopped, and the session ends."""

    def start(self, *args):
        binary = os.path.join(BIN_DIR, "tavrin-merge-rooted")
        wrapper = os.environ.get("TAVRIN_TOOL_WRAPPER", "").split()
        return subprocess.Popen(wrapper + [binary] + list(args), cwd=self.box.root, env=self.box.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)

    def wait_for(self, arrived):
        deadline = time.monotonic() + 120
        while not any(arrived(q) for q in self.double.requests):
            self.assertLess(time.monotonic(), deadline, "the request never came")
            time.sleep(0.005)

    def logouts(self):
        return [q for q in self.double.requests if q["path"].endswith("/openid-connect/logout")]

    def test_stops(self):
        single = ("-user", "alice", "-filename", "input.json")
        batch = ("-batch", "batch.jsonl")

        def third_put(q):
            return q["method"] == "PUT" and len(self.puts()) >= 3

        def lookup_of(name):
            return lambda q: q["method"] == "GET" and "username=" + name in q["path"]

        def put(q):
            return q["method"] == "PUT"

        cases = [
            # The signal comes while the update's answer is awaited: it is finished and logged.
            (batch, "PUT", third_put, signal.SIGTERM, 143, 3,
             ["3 lines: 3 updated, 0 failed, 0 unchanged; stopped by SIGTERM after line 3"]),
            (single, "PUT", put, signal.SIGINT, 130, 1,
             ["tavrin-merge: stopped by SIGINT once the merge was done"]),
            # The signal comes during the lookup: the update is not sent.
            (batch, "GET", lookup_of("bob"), signal.SIGTERM, 143, 1,
             ["tavrin-merge: line 2 (bob): the update was not sent: stopped by SIGTERM",
              "1 line: 1 updated, 0 failed, 0 unchanged; stopped by SIGTERM before line 2"]),
            (single, "GET", lookup_of("alice"), signal.SIGINT, 130, 0,
             ["tavrin-merge: the update was not sent: stopped by SIGINT"]),
        ]
        for n, (args, method, arrived, sig, rc, sent, err) in enumerate(cases):
            with self.subTest(args=args, method=method, signal=sig):
                # Each case changes every user afresh.
                self.box.write("batch.jsonl", "".join(batch_line(name, {"attributes": {"run": "%d.%d" % (n, i)}})
                                                      + "\n" for i, name in enumerate(["alice", "bob", "dave"] * 2)))
                self.box.write("input.json", '{"lastName": "Stopped %d"}' % n)
                self.double.state.requests.clear()
                self.double.state.method_delays = {method: 0.5}
                proc = self.start(*args)
                self.wait_for(arrived)
                proc.send_signal(sig)
                out, errors = proc.communicate(timeout=120)
                self.assertEqual((proc.returncode, out, errors.splitlines()), (rc, "", err))
                with open(self.box.log_file) as f:
                    logged = [STAMP.sub("", line) for line in f.read().splitlines() if "Updated user" in line]
                os.remove(self.box.log_file)
                self.assertEqual((len(self.puts()), len(logged)), (sent, sent), logged)
                self.assertEqual(len(self.logouts()), 1)
                self.assertEqual(self.double.state.open_sessions(), 0)

    def test_a_second_signal_ends_the_run_at_once(self):
        self.box.write("batch.jsonl", batch_line("alice", {"lastName": "L"}) + "\n")
        self.double.state.method_delays = {"PUT": 5}
        proc = self.start("-batch", "batch.jsonl")
        self.wait_for(lambda q: q["method"] == "PUT")
        started = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        time.sleep(0.2)
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, -signal.SIGTERM)
        self.assertLess(time.monotonic() - started, 4)


class LargeRecord(MergeCase):
    def fixture(self):
        f = sample_fixture()
        f["realms"]["demo"]["users"][0]["attributes"].update(
            {"note%03d" % i: ["x" * 40] for i in range(200)})
        return f

    def test_record_over_8_kib_arrives_chunked_and_is_updated(self):
        r = self.merge("alice", '{"attributes":{"department":"research"}}')
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.assertGreater(len(self.puts()[0]["body"]), 8192)
        user = self.double.user("demo", ALICE)
        self.assertEqual(user["attributes"]["department"], ["research"])
        self.assertEqual(len(user["attributes"]), 203)


class LargeInput(MergeCase):
    """An input of many attributes is held about once: decoded, merged, sent and
    checked against the read-back without copies of the record beside it."""

    def test_half_a_million_attributes_peak_under_120_mb(self):
        if instrumented():
            self.skipTest("peak memory is not measured under a checker or sanitizer")
        names = ["a%06d" % i for i in range(500000)]
        self.box.write("input.json", json.dumps({"attributes": dict.fromkeys(names, "v")},
                                                separators=(",", ":")))
        self.assertLess(os.path.getsize(self.box.path("input.json")), 7 << 20)
        r = self.run_tool("-user", "alice", "-filename", "input.json", peak=True)
        puts = self.puts()
        self.assertEqual(len(puts), 1, (r.rc, r.out, r.err[-2000:]))
        sent = json.loads(puts[0]["body"])["attributes"]
        self.assertEqual([sent.get(name) for name in names[::50000]], ["v"] * 10)
        self.assertEqual(len(sent), len(names) + 3)
        self.assertLess(r.peak, 120)
        # The read-back of every attribute as a list is checked, not refused for its size.
        self.assertEqual((r.rc, r.out), (0, ""), r)


class OlderServer(MergeCase):
    def fixture(self):
        f = sample_fixture()
        f["server_version"] = 25
        return f

    def test_user_without_federation_link_survives_the_update(self):
        r = self.merge("alice", '{"lastName":"L"}')
        self.assertEqual(r.rc, 0, r)
        self.assertIsNone(json.loads(self.puts()[0]["body"])["federationLink"])
        q = self.query("-user", "alice", "lastname")
        self.assertEqual((q.rc, q.out), (0, "result for alice:\nLASTNAME=L\n"), q)


if __name__ == "__main__":
    import unittest
    unittest.main()
