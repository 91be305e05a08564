"""tavrin-merge end to end: the user's flag and required-action fields set by options of their own."""

import copy
import json
import unittest

from harness import ALICE, BOB, ToolCase

CAROL = "9a0b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c33"
IDS = {"alice": ALICE, "bob": BOB, "carol": CAROL}


class FieldCase(ToolCase):
    tool = "tavrin-merge"

    def puts(self):
        return [r for r in self.double.requests if r["method"] == "PUT"]

    def searches(self):
        return [r["path"] for r in self.double.requests if "/users/?username=" in r["path"]]

    def change(self, user, *options, content=None):
        args = ["-user", user]
        if content is not None:
            self.box.write("input.json", content)
            args += ["-filename", "input.json"]
        open(self.box.log_file, "w").close()
        return self.run_tool(*args, *options)


class FieldOptions(FieldCase):
    CASES = [
        # name, user, options, input file, the fields the update names, what the server then
        # holds, the audit entry after the update's
        ("disable", "alice", ["-disable"], None, "enabled", {"enabled": False},
         ["Disabled user alice (ID %s)" % ALICE]),
        ("verified flag cleared", "alice", ["-email-verified", "false"], None, "emailVerified",
         {"emailVerified": False},
         ["Marked the e-mail address of user alice (ID %s) as not verified" % ALICE]),
        ("verified flag set", "bob", ["-email-verified=true"], None, "emailVerified",
         {"emailVerified": True}, ["Marked the e-mail address of user bob (ID %s) as verified" % BOB]),
        ("required actions", "alice", ["-required-actions", "UPDATE_PASSWORD,VERIFY_EMAIL"], None,
         "requiredActions", {"requiredActions": ["UPDATE_PASSWORD", "VERIFY_EMAIL"]},
         ["Set the required actions of user alice (ID %s) to UPDATE_PASSWORD, VERIFY_EMAIL" % ALICE]),
        ("required actions cleared", "bob", ["-required-actions", ""], None, "requiredActions",
         {"requiredActions": []}, ["Cleared the required actions of user bob (ID %s)" % BOB]),
        ("a disabled user enabled", "carol", ["-enable"], None, "enabled", {"enabled": True},
         ["Enabled user carol (ID %s)" % CAROL]),
        ("a disabled user found by the switch", "carol",
         ["-include-disabled", "-email-verified", "false"], None, "emailVerified",
         {"enabled": False, "emailVerified": False},
         ["Marked the e-mail address of user carol (ID %s) as not verified" % CAROL]),
        ("beside an input file", "alice", ["-disable", "-required-actions", "VERIFY_EMAIL"],
         '{"firstName":"Alicia"}', "firstName, enabled, requiredActions",
         {"firstName": "Alicia", "enabled": False, "requiredActions": ["VERIFY_EMAIL"]},
         ["Disabled user alice (ID %s)" % ALICE,
          "Set the required actions of user alice (ID %s) to VERIFY_EMAIL" % ALICE]),
        # A value the user has already is sent and no change is logged of it.
        ("already so", "alice", ["-enable"], None, "enabled", {"enabled": True}, []),
    ]

    def test_each_option_is_sent_stored_and_logged(self):
        users = copy.deepcopy(self.double.state.realms["demo"]["users"])
        for name, user, options, content, fields, held, audit in self.CASES:
            with self.subTest(name):
                # Each case starts from the fixture's users.
                with self.double.state.lock:
                    self.double.state.realms["demo"]["users"] = copy.deepcopy(users)
                    self.double.state.requests.clear()
                r = self.change(user, *options, content=content)
                self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
                self.assertEqual(r.log_messages(),
                                 ["Updated user %s (ID %s): fields %s; attributes none"
                                  % (user, IDS[user], fields)] + audit)
                put, = self.puts()
                sent = json.loads(put["body"])
                stored = self.double.user("demo", IDS[user])
                for key, value in held.items():
                    self.assertEqual(sent[key], value, key)
                    self.assertEqual(stored[key], value, key)
                # Only a lookup that may find a disabled user asks for all of them.
                search, = self.searches()
                finds_disabled = "-enable" in options or "-include-disabled" in options
                self.assertEqual(search.endswith("&exact=true&enabled=true"), not finds_disabled, search)
                self.assertNoSecrets(r)

    def test_beside_the_other_changes(self):
        # A leaver: disabled first, its sessions ended after; a returner enabled and let back in.
        r = self.change("alice", "-disable", "-logout")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        messages = r.log_messages()
        self.assertEqual(messages[:2], ["Updated user alice (ID %s): fields enabled; attributes none" % ALICE,
                                        "Disabled user alice (ID %s)" % ALICE])
        self.assertTrue(messages[2].startswith("Ended "), messages)
        self.assertFalse(self.double.user("demo", ALICE)["enabled"])
        r = self.change("carol", "-enable", "-join", "/admins", "-dry-run")
        self.assertEqual((r.rc, r.out), (0, "enabled: false -> true\ngroups: + /admins\n"), r)
        r = self.change("carol", "-disable", "-logout")
        self.assertEqual((r.rc, r.out), (1, ""), r)
        self.assertEqual(self.puts()[1:], [])

    def test_a_disabled_user_is_found_only_with_the_switches(self):
        for options in (["-disable"], ["-email-verified", "true"], ["-required-actions", ""]):
            with self.subTest(options=options):
                r = self.change("carol", *options)
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.entries(), ["Error while reading body", "Error by receiving user data"])
        self.assertEqual(self.puts(), [])

    def test_a_value_the_server_did_not_keep_fails_the_run(self):
        self.double.state.unkept_fields = {"enabled", "requiredActions"}
        r = self.change("alice", "-disable", "-required-actions", "UPDATE_PASSWORD")
        lines = ["Error: the server did not store enabled; the realm's user profile may not let "
                 "administrators edit it",
                 "Error: the server did not store requiredActions; the server keeps only the required "
                 "actions the realm has enabled (in the admin console under Authentication > Required "
                 "actions)"]
        self.assertEqual((r.rc, r.out), (1, "\n".join(lines) + "\n"), r)
        self.assertEqual(r.cause(), "the update was accepted, but the server did not store 2 values of the input")
        self.assertEqual(self.double.user("demo", ALICE)["enabled"], True)

    def test_required_actions_read_back_in_another_order(self):
        r = self.change("bob", "-required-actions", "VERIFY_EMAIL,UPDATE_PASSWORD")
        self.assertEqual((r.rc, r.out), (0, ""), r)
        with self.double.state.lock:
            self.double.state.realms["demo"]["users"][BOB]["requiredActions"].reverse()
        # The server keeps the actions as a set: an answer in its own order is no change.
        r = self.change("bob", "-required-actions", "VERIFY_EMAIL,UPDATE_PASSWORD", "-dry-run")
        self.assertEqual((r.rc, r.out), (0, ""), r)


class FieldDryRun(FieldCase):
    CASES = [
        ("alice", ["-disable"], "enabled: true -> false\n", "enabled"),
        ("alice", ["-email-verified", "false"], "emailVerified: true -> false\n", "emailVerified"),
        ("alice", ["-required-actions", "UPDATE_PASSWORD"], 'requiredActions: [] -> ["UPDATE_PASSWORD"]\n',
         "requiredActions"),
        ("bob", ["-required-actions", "", "-email-verified", "true"],
         'emailVerified: false -> true\nrequiredActions: ["UPDATE_PASSWORD"] -> []\n',
         "emailVerified, requiredActions"),
        ("carol", ["-enable"], "enabled: false -> true\n", "enabled"),
        ("alice", ["-enable", "-email-verified", "true"], "", "none"),
    ]

    def test_each_change_is_shown_and_nothing_is_sent(self):
        for user, options, out, fields in self.CASES:
            with self.subTest(user=user, options=options):
                r = self.change(user, *options, "-dry-run")
                self.assertEqual((r.rc, r.out, r.err), (0, out, ""), r)
                self.assertEqual(r.log_messages(), ["Dry run for user %s (ID %s), nothing sent: the update "
                                                    "would change fields %s; attributes none"
                                                    % (user, IDS[user], fields)])
        self.assertEqual(self.puts(), [])


class FieldRefusals(FieldCase):
    def test_option_errors(self):
        self.box.write("batch.jsonl", '{"user":"alice","merge":{}}\n')
        cases = [
            (["-user", "alice", "-enable", "-disable"],
             "-enable and -disable cannot be given together: choose one of them"),
            (["-user", "alice", "-email-verified", "yes"], None),
            (["-user", "alice", "-required-actions", "A,,B"],
             "want required actions as A,B (each named, none for an empty value)"),
            (["-user", "alice", "-required-actions", ","], None),
            (["-batch", "batch.jsonl", "-disable"],
             "-enable, -disable, -email-verified, -required-actions and -include-disabled change the "
             "user of -user: a batch line gives them"),
            (["-batch", "batch.jsonl", "-include-disabled"], None),
            # After the items an option is an option error, not a word.
            (["-user", "alice", "x", "-disable"], None),
        ]
        for args, complaint in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args)
                self.assertEqual((r.rc, r.out), (2, ""), r)
                self.assertIn("Usage of ", r.err)
                if complaint is not None:
                    self.assertIn(complaint, r.err)
        self.assertEqual(self.double.requests, [])

    def test_without_a_change_option_the_input_file_is_still_required(self):
        for options in ([], ["-include-disabled"], ["-dry-run"]):
            with self.subTest(options=options):
                r = self.change("alice", *options)
                self.assertEqual((r.rc, r.out), (1, "Cant prepare data from a JSON file, check the file\n"), r)
                self.assertIn("Warning: no -filename given; there is no input file to read", r.err)
        self.assertEqual(self.puts(), [])


class FieldBatch(FieldCase):
    def batch(self, lines, *extra):
        self.box.write("batch.jsonl", "".join(line + "\n" for line in lines))
        open(self.box.log_file, "w").close()
        return self.run_tool("-batch", "batch.jsonl", *extra)

    def test_keys_of_a_line(self):
        lines = ['{"user": "alice", "enabled": false, "requiredActions": ["UPDATE_PASSWORD"]}',
                 '{"user": "carol", "emailVerified": false}',
                 '{"user": "carol", "includeDisabled": true, "emailVerified": false, '
                 '"merge": {"lastName": "Smith"}}',
                 '{"user": "bob", "emailVerified": true, "requiredActions": []}',
                 '{"user": "carol", "enabled": true}']
        r = self.batch(lines)
        self.assertEqual((r.rc, r.out), (1, ""), r)
        self.assertEqual(r.err.splitlines(), ["tavrin-merge: line 2 (carol): no enabled user named carol in realm demo",
                                              "5 lines: 4 updated, 1 failed, 0 unchanged"])
        entries = [m for m in r.log_messages() if not m.startswith("line 2 ")]
        self.assertEqual(entries, [
            "line 1 (alice): Updated user alice (ID %s): fields enabled, requiredActions; attributes none" % ALICE,
            "line 1 (alice): Disabled user alice (ID %s)" % ALICE,
            "line 1 (alice): Set the required actions of user alice (ID %s) to UPDATE_PASSWORD" % ALICE,
            "line 3 (carol): Updated user carol (ID %s): fields lastName, emailVerified; attributes none" % CAROL,
            "line 3 (carol): Marked the e-mail address of user carol (ID %s) as not verified" % CAROL,
            "line 4 (bob): Updated user bob (ID %s): fields emailVerified, requiredActions; attributes none" % BOB,
            "line 4 (bob): Marked the e-mail address of user bob (ID %s) as verified" % BOB,
            "line 4 (bob): Cleared the required actions of user bob (ID %s)" % BOB,
            "line 5 (carol): Updated user carol (ID %s): fields enabled; attributes none" % CAROL,
            "line 5 (carol): Enabled user carol (ID %s)" % CAROL,
            "5 lines: 4 updated, 1 failed, 0 unchanged"])
        alice, bob, carol = (self.double.user("demo", i) for i in (ALICE, BOB, CAROL))
        self.assertEqual((alice["enabled"], alice["requiredActions"]), (False, ["UPDATE_PASSWORD"]))
        self.assertEqual((bob["emailVerified"], bob["requiredActions"]), (True, []))
        self.assertEqual((carol["enabled"], carol["emailVerified"], carol["lastName"]), (True, False, "Smith"))

    def test_a_dry_run_line(self):
        r = self.batch(['{"user": "alice", "enabled": false, "emailVerified": false, '
                        '"requiredActions": ["UPDATE_PASSWORD"]}'], "-dry-run")
        self.assertEqual((r.rc, r.out), (0, 'line 1 (alice): enabled: true -> false\n'
                                            'line 1 (alice): emailVerified: true -> false\n'
                                            'line 1 (alice): requiredActions: [] -> ["UPDATE_PASSWORD"]\n'), r)
        self.assertEqual(self.puts(), [])

    def test_lines_that_are_refused(self):
        cases = [('{"user": "alice", "enabled": "no"}', "enabled is neither true nor false"),
                 ('{"user": "alice", "emailVerified": null}', "emailVerified is neither true nor false"),
                 ('{"user": "alice", "includeDisabled": 1, "merge": {}}', "includeDisabled is neither true nor false"),
                 ('{"user": "alice", "requiredActions": "UPDATE_PASSWORD"}',
                  "requiredActions is not a JSON list of action names"),
                 ('{"user": "alice", "requiredActions": ["A", ""]}', "requiredActions is not a JSON list of action names"),
                 ('{"user": "alice", "requiredActions": [1]}', "requiredActions is not a JSON list of action names"),
                 # The switch finds a user; it changes nothing by itself.
                 ('{"user": "carol", "includeDisabled": true}', "merge is missing"),
                 ('{"user": "alice", "Enabled": false}', "the key Enabled is neither user nor merge")]
        for line, why in cases:
            with self.subTest(line=line):
                r = self.batch([line])
                self.assertEqual((r.rc, r.out), (1, "line 1: not a JSON object with user and merge\n"), r)
                self.assertIn("tavrin-merge: line 1: " + why + "\n", r.err)
        self.assertEqual(self.puts(), [])


if __name__ == "__main__":
    unittest.main()
