"""tavrin-merge end to end: memberships, roles, the password and the sessions of a user."""

import copy
import json

from harness import ALICE, BOB, ToolCase, sample_fixture

CHANGES = ("PUT", "POST", "DELETE")
NEW_PASSWORD = "N3w pass\"word&=+"


class LifecycleCase(ToolCase):
    tool = "tavrin-merge"

    def fixture(self):
        fixture = sample_fixture()
        demo = fixture["realms"]["demo"]
        demo["roles"] = ["auditor", "operator"]
        demo["clients"] = [{"clientId": "payroll", "id": "c-payroll", "roles": ["viewer", "editor"]},
                           {"clientId": "PAYROLL", "id": "c-upper", "roles": ["viewer"]}]
        demo["passwordMinLength"] = 8
        users = {u["username"]: u for u in demo["users"]}
        users["alice"].update(realmRoles=["operator"], clientRoles={"payroll": ["editor"]},
                              sessions=2, offlineSessions=1)
        return fixture

    def changes(self):
        """The requests that change the server: method and path."""
        return [(r["method"], r["path"]) for r in self.double.requests
                if r["method"] in CHANGES and "/admin/" in r["path"]]

    def user(self, user_id=ALICE):
        return self.double.user("demo", user_id)

    def held_roles(self, user_id=ALICE):
        return sorted(self.user(user_id)["_roles"])


USER = "/admin/realms/demo/users/" + ALICE


class Changes(LifecycleCase):
    def test_every_change_in_order_with_its_audit_entry(self):
        r = self.run_tool("-user", "alice", "-join", "/engineering/staff", "-leave", "admins",
                          "-grant", "auditor", "-revoke", "operator", "-set-password", "-logout",
                          input=NEW_PASSWORD + "\nrest\n")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        who = "user alice (ID %s)" % ALICE
        self.assertEqual(r.log_messages(), [
            "Added %s to group /engineering/staff" % who,
            "Removed %s from group /admins" % who,
            "Granted realm role auditor to %s" % who,
            "Revoked realm role operator from %s" % who,
            "Set a temporary password for %s" % who,
            "Ended 2 sessions of %s" % who])
        self.assertEqual(self.changes(), [
            ("PUT", USER + "/groups/g-eng-staff"), ("DELETE", USER + "/groups/g-admins"),
            ("POST", USER + "/role-mappings/realm"), ("DELETE", USER + "/role-mappings/realm"),
            ("PUT", USER + "/reset-password"), ("POST", USER + "/logout")])
        bodies = [json.loads(q["body"]) for q in self.admin_requests()
                  if q["method"] in CHANGES and q["body"]]
        self.assertEqual(bodies, [[{"id": "role-auditor", "name": "auditor"}],
                                  [{"id": "role-operator", "name": "operator"}],
                                  {"type": "password", "value": NEW_PASSWORD, "temporary": True}])
        user = self.user()
        self.assertEqual(user["groups"], ["g-staff", "g-eng", "g-eng-staff"])
        self.assertEqual(self.held_roles(), ["role-auditor", "role-default-demo", "role-payroll-editor"])
        self.assertEqual((user["_password"], user["requiredActions"]), (NEW_PASSWORD, ["UPDATE_PASSWORD"]))
        # The logout ends the sessions; offline ones stay, as on the real server.
        self.assertEqual((user["_sessions"], len(user["_offline"])), ([], 1))
        self.assertNoSecrets(r, [NEW_PASSWORD])
        # Nothing changing is sent before every name is looked up, and each change is read back.
        paths = [q["path"].split("?")[0] for q in self.admin_requests()]
        self.assertLess(paths.index("/admin/realms/demo/roles/operator"), paths.index(USER + "/groups/g-eng-staff"))
        self.assertIn(USER + "/role-mappings/realm", [p for p, q in zip(paths, self.admin_requests())
                                                       if q["method"] == "GET"])

    def test_client_roles_and_a_permanent_password(self):
        r = self.run_tool("-user", "alice", "-client", "payroll", "-grant", "viewer", "-revoke", "editor",
                          "-set-password", "-permanent", input=NEW_PASSWORD + "\n")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        who = "user alice (ID %s)" % ALICE
        self.assertEqual(r.log_messages(), [
            "Granted role viewer of client payroll to %s" % who,
            "Revoked role editor of client payroll from %s" % who,
            "Set a permanent password for %s" % who])
        self.assertEqual(self.changes()[:2], [("POST", USER + "/role-mappings/clients/c-payroll"),
                                              ("DELETE", USER + "/role-mappings/clients/c-payroll")])
        self.assertEqual(self.held_roles(), ["role-default-demo", "role-operator", "role-payroll-viewer"])
        self.assertEqual(self.user()["requiredActions"], [])

    def test_with_an_input_file_the_record_goes_first(self):
        self.box.write("input.json", '{"firstName": "Alicia"}')
        r = self.run_tool("-user", "alice", "-filename", "input.json", "-join", "/engineering/staff")
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.assertEqual(self.changes(), [("PUT", USER), ("PUT", USER + "/groups/g-eng-staff")])
        self.assertEqual(r.log_messages()[0], "Updated user alice (ID %s): fields firstName; attributes none" % ALICE)
        self.assertEqual(self.user()["firstName"], "Alicia")

    def test_what_the_user_has_already_is_no_change(self):
        r = self.run_tool("-user", "bob", "-join", "/engineering/staff", "-leave", "/admins",
                          "-join", "engineering/staff/", "-revoke", "auditor")
        self.assertEqual((r.rc, r.out), (0, ""), r)
        warnings = ["Warning: bob is in group /engineering/staff already; that is no change",
                    "Warning: bob is not in group /admins; that is no change",
                    "Warning: bob does not have the realm role auditor; that is no change"]
        self.assertEqual(r.err, "".join(w + "\n" for w in warnings))
        self.assertEqual(self.changes(), [])
        self.assertEqual(r.log_messages(), warnings)


class DryRun(LifecycleCase):
    def test_every_planned_change_and_nothing_sent(self):
        r = self.run_tool("-user", "alice", "-dry-run", "-join", "/engineering/staff", "-leave", "/admins",
                          "-grant", "auditor", "-set-password", "-logout")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out, "groups: + /engineering/staff\ngroups: - /admins\nroles: + auditor\n"
                                "password: would be set (temporary)\nsessions: 2 would be ended\n")
        self.assertEqual(r.log_messages(), [
            "Dry run for user alice (ID %s), nothing sent: would change groups: + /engineering/staff; "
            "groups: - /admins; roles: + auditor; password: set (temporary); sessions: end 2" % ALICE])
        self.assertEqual(self.changes(), [])

    def test_client_roles(self):
        r = self.run_tool("-user", "alice", "-dry-run", "-client", "payroll", "-grant", "viewer",
                          "-revoke", "editor", "-set-password", "-permanent")
        self.assertEqual((r.rc, r.out), (0, "roles of client payroll: + viewer\n"
                                            "roles of client payroll: - editor\n"
                                            "password: would be set (permanent)\n"), r)
        self.assertEqual(self.changes(), [])


class Refusals(LifecycleCase):
    def test_names_that_do_not_resolve_change_nothing(self):
        cases = [
            (["-join", "/staff/dve"], "no group at path /staff/dve in realm demo; a path names each group "
                                      "from the top level down, in its own letter case, as /staff/dev"),
            (["-leave", "/Staff"], "no group at path /Staff in realm demo; a path names each group "
                                   "from the top level down, in its own letter case, as /staff/dev"),
            (["-grant", "Auditor"], "no realm role Auditor in realm demo"),
            (["-client", "payrol", "-grant", "viewer"],
             "no client payrol in realm demo; -client takes the client's clientId; without the role "
             "view-clients the admin user finds no client at all"),
            (["-client", "PAYROLL", "-revoke", "editor"], "no role editor in client PAYROLL of realm demo"),
        ]
        for extra, cause in cases:
            with self.subTest(extra=extra):
                r = self.run_tool("-user", "alice", "-join", "/engineering/staff", "-logout", *extra)
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.cause(), cause + "; nothing was changed")
                self.assertEqual(self.changes(), [])

    def test_option_errors(self):
        cases = [
            (["-client", "payroll"], "-client names the client whose roles -grant and -revoke name: give one of them"),
            (["-permanent", "-logout"], "-permanent makes the password of -set-password permanent: give -set-password"),
            (["-join", "/a/b", "-leave", "a/b/"], "-join and -leave both name the group /a/b"),
            (["-grant", "x", "-revoke", "x"], "-grant and -revoke both name the role x"),
            (["-join", "/a/../b"], 'invalid value "/a/../b" for -join: a group path names each group between '
                                   'single "/", none of them "." or ".."'),
            (["-logout", "extra", "-join", "/a"], '-join found after the other arguments ("extra"): '
                                                  'options come before other arguments'),
        ]
        for extra, complaint in cases:
            with self.subTest(extra=extra):
                r = self.run_tool("-user", "alice", *extra)
                self.assertEqual((r.rc, r.out), (2, ""), r)
                self.assertEqual(r.err.splitlines()[0], complaint)
        self.box.write("b.jsonl", "")
        r = self.run_tool("-batch", "b.jsonl", "-logout")
        self.assertEqual(r.rc, 2, r)
        self.assertEqual(r.err.splitlines()[0], "-join, -leave, -grant, -revoke, -logout and -set-password change "
                                                "the user of -user: they cannot be given with -batch")
        self.assertEqual(self.admin_requests(), [])

    def test_password_refused_by_the_policy_or_not_given(self):
        r = self.run_tool("-user", "alice", "-set-password", input="short\n")
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out, "failed: password: set (temporary)\n")
        self.assertEqual(r.cause(), "password reset failed: status 400 (invalidPasswordMinLengthMessage: "
                                    "Invalid password: minimum length 8.)")
        self.assertNoSecrets(r, ["short"])
        for given in ("", "\n"):
            with self.subTest(given=given):
                r = self.run_tool("-user", "alice", "-set-password", "-join", "/admins", input=given)
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.cause(), "the new password is empty; nothing was changed")
        self.assertEqual([m for m, _ in self.changes()], ["PUT"])
        self.assertNotIn("_password", self.user())

    def test_unknown_or_disabled_user(self):
        for name, cause in (("nobody", "no enabled user named nobody in realm demo"),
                            ("carol", "no enabled user named carol in realm demo")):
            with self.subTest(name=name):
                r = self.run_tool("-user", name, "-join", "/admins")
                self.assertEqual(r.rc, 1, r)
                self.assertEqual(r.cause(), cause)
        self.assertEqual(self.changes(), [])


class PartialFailure(LifecycleCase):
    def test_a_failed_step_stops_the_later_ones(self):
        self.double.fail("role_change", status=500, body='{"error":"unknown_error"}')
        r = self.run_tool("-user", "alice", "-join", "/engineering/staff", "-grant", "auditor",
                          "-set-password", "-logout", input=NEW_PASSWORD + "\n")
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out, "applied: groups: + /engineering/staff\nfailed: roles: + auditor\n"
                                "not applied: password: set (temporary)\nnot applied: sessions: end 2\n")
        self.assertEqual(r.cause(), "role mapping change failed: status 500 (unknown_error)")
        self.assertEqual(r.entries(), ["Added user alice (ID %s) to group /engineering/staff" % ALICE,
                                       "Error: status code is not 204 No Content"])
        self.assertEqual([m for m, _ in self.changes()], ["PUT", "POST"])
        self.assertEqual(len(self.user()["_sessions"]), 2)
        self.assertNoSecrets(r, [NEW_PASSWORD])

    def test_a_change_the_server_did_not_keep(self):
        # Answered 204 without being applied.
        self.double.fail("membership", status=204)
        r = self.run_tool("-user", "alice", "-join", "/engineering/staff", "-grant", "auditor")
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out, "Error: the server did not keep groups: + /engineering/staff\n")
        self.assertEqual(r.cause(), "the server accepted every change but did not keep 1 of them")
        self.assertEqual(r.entries()[-1], "Error: the server did not keep groups: + /engineering/staff")
        self.assertIn("role-auditor", self.held_roles())

    def test_a_logout_the_sessions_outlive(self):
        self.double.fail("user_logout", status=204)
        r = self.run_tool("-user", "alice", "-logout")
        self.assertEqual((r.rc, r.out), (1, "Error: the server did not keep sessions: end 2\n"), r)


class Unchanged(LifecycleCase):
    def test_without_the_options_the_run_is_as_before(self):
        r = self.run_tool("-user", "bob")
        self.assertEqual((r.rc, r.out), (1, "Cant prepare data from a JSON file, check the file\n"), r)
        self.assertIn("no -filename given", r.err)
        self.assertEqual(self.user(BOB)["groups"], ["g-eng-staff"])


class BatchKeys(LifecycleCase):
    def batch(self, lines, *extra):
        self.box.write("batch.jsonl", "".join(json.dumps(line) + "\n" for line in lines))
        return self.run_tool("-batch", "batch.jsonl", *extra)

    def test_groups_roles_and_logout_of_each_line(self):
        r = self.batch([
            {"user": "alice", "groups": {"/engineering/staff": True, "/admins": False},
             "roles": {"realm": {"auditor": True, "operator": False}, "clients": {"payroll": {"viewer": True}}},
             "logout": True},
            {"user": "bob", "merge": {"firstName": "Robert"}, "groups": {"/admins": True}},
            {"user": "bob", "groups": {"/admins": True}},
            {"user": "dave", "groups": {"/nowhere": True}},
            {"user": "bob", "logout": False},
        ])
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out, "")
        who = "user alice (ID %s)" % ALICE
        self.assertEqual(r.log_messages()[:6], [
            "line 1 (alice): Added %s to group /engineering/staff" % who,
            "line 1 (alice): Removed %s from group /admins" % who,
            "line 1 (alice): Granted realm role auditor to %s" % who,
            "line 1 (alice): Granted role viewer of client payroll to %s" % who,
            "line 1 (alice): Revoked realm role operator from %s" % who,
            "line 1 (alice): Ended 2 sessions of %s" % who])
        self.assertEqual(r.err.splitlines()[-1], "5 lines: 2 updated, 1 failed, 2 unchanged")
        # A line without a merge sends no record back.
        self.assertEqual([p for m, p in self.changes() if m == "PUT" and p.endswith(BOB)], [USER.replace(ALICE, BOB)])
        self.assertIn("line 4 (dave): no group at path /nowhere in realm demo", r.err)
        self.assertEqual(self.user()["groups"], ["g-staff", "g-eng", "g-eng-staff"])
        self.assertEqual(self.held_roles(), ["role-auditor", "role-default-demo", "role-payroll-editor",
                                             "role-payroll-viewer"])
        bob = self.user(BOB)
        self.assertEqual((bob["firstName"], bob["groups"]), ("Robert", ["g-eng-staff", "g-admins"]))

    def test_a_dry_run_line(self):
        r = self.batch([{"user": "alice", "groups": {"/engineering/staff": True}, "logout": True}], "-dry-run")
        self.assertEqual((r.rc, r.out), (0, "line 1 (alice): groups: + /engineering/staff\n"
                                            "line 1 (alice): sessions: 2 would be ended\n"), r)
        self.assertEqual(self.changes(), [])

    def test_lines_whose_changes_are_not_understood(self):
        cases = [
            ({"user": "alice", "groups": ["/admins"]}, "groups is not a JSON object of group paths"),
            ({"user": "alice", "groups": {"/admins": "yes"}}, "groups./admins is neither true nor false"),
            ({"user": "alice", "groups": {"/a/../b": True}},
             'groups./a/../b: a group path names each group between single "/", none of them "." or ".."'),
            ({"user": "alice", "roles": {"realm": ["auditor"]}}, "roles.realm is not a JSON object of role names"),
            ({"user": "alice", "roles": {"client": {}}}, "the key roles.client is neither realm nor clients"),
            ({"user": "alice", "roles": {"clients": {"payroll": {"viewer": 1}}}},
             "roles.clients.payroll.viewer is neither true nor false"),
            ({"user": "alice", "logout": "yes"}, "logout is neither true nor false"),
            ({"user": "alice", "groups": {"/a": True, "a/": False}}, "-join and -leave both name the group /a"),
            ({"user": "alice", "Groups": {}}, "the key Groups is neither user nor merge"),
            ({"user": "", "logout": True}, "user is not a text that names a user"),
        ]
        r = self.batch([line for line, _ in cases])
        self.assertEqual(r.rc, 1, r)
        causes = [line[len("tavrin-merge: "):] for line in r.err.splitlines() if line.startswith("tavrin-merge: ")]
        self.assertEqual(causes, ["line %d: %s" % (i + 1, why) for i, (_, why) in enumerate(cases)])
        self.assertEqual(self.admin_requests(), [])


class AccountCase(LifecycleCase):
    def named(self, username):
        """The double's record of the user of that name; None when there is none."""
        found = [u for u in self.double.state.realms["demo"]["users"].values() if u.get("username") == username]
        return copy.deepcopy(found[0]) if found else None

    def batch(self, lines, *extra):
        self.box.write("batch.jsonl", "".join(json.dumps(line) + "\n" for line in lines))
        return self.run_tool("-batch", "batch.jsonl", *extra)


class Create(AccountCase):
    def test_a_new_user_from_the_input_then_the_rest(self):
        self.box.write("input.json", json.dumps({"firstName": "Erin", "email": "Erin@Example.org",
                                                 "attributes": {"dept": "sales", "tags": ["a", "b"]}}))
        r = self.run_tool("-user", "erin", "-create", "-filename", "input.json", "-required-actions",
                          "UPDATE_PASSWORD", "-join", "/engineering/staff", "-grant", "auditor",
                          "-set-password", input=NEW_PASSWORD + "\n")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        erin = self.named("erin")
        who = "user erin (ID %s)" % erin["id"]
        self.assertEqual(r.log_messages(), ["Created " + who, "Added %s to group /engineering/staff" % who,
                                            "Granted realm role auditor to %s" % who,
                                            "Set a temporary password for %s" % who])
        posts = [json.loads(q["body"]) for q in self.admin_requests()
                 if q["method"] == "POST" and q["path"] == "/admin/realms/demo/users"]
        self.assertEqual(posts, [{"username": "erin", "firstName": "Erin", "email": "Erin@Example.org",
                                  "enabled": True, "requiredActions": ["UPDATE_PASSWORD"],
                                  "attributes": {"dept": "sales", "tags": ["a", "b"]}}])
        self.assertEqual((erin["enabled"], erin["email"], erin["attributes"], erin["groups"]),
                         (True, "erin@example.org", {"dept": ["sales"], "tags": ["a", "b"]}, ["g-eng-staff"]))
        self.assertIn("role-auditor", erin["_roles"])
        self.assertEqual((erin["_password"], erin["requiredActions"]), (NEW_PASSWORD, ["UPDATE_PASSWORD"]))
        self.assertNoSecrets(r, [NEW_PASSWORD])
        # The new user is read back by its ID once it is found by its name.
        self.assertIn("/admin/realms/demo/users/" + erin["id"],
                      [q["path"] for q in self.admin_requests() if q["method"] == "GET"])

    def test_what_is_created(self):
        cases = [
            ("alone, enabled", ["-create"], {"username": "frank", "enabled": True}),
            ("disabled", ["-create", "-disable", "-email-verified", "true"],
             {"username": "frank", "enabled": False, "emailVerified": True}),
            ("its name lowered as the server lowers it", ["-create", "-user", "Frank"],
             {"username": "Frank", "enabled": True}),
        ]
        for name, extra, body in cases:
            with self.subTest(name):
                args = extra if "-user" in extra else ["-user", "frank"] + extra
                self.double.state.requests.clear()
                r = self.run_tool(*args)
                frank = self.named("frank")
                self.addCleanup(self.double.state.realms["demo"]["users"].pop, frank["id"], None)
                self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
                posts = [json.loads(q["body"]) for q in self.admin_requests() if q["method"] == "POST"]
                self.assertEqual(posts, [body])
                self.assertEqual(frank["enabled"], body["enabled"])
                self.assertEqual(r.log_messages()[-1], "Created user %s (ID %s)" % (body["username"], frank["id"]))
                del self.double.state.realms["demo"]["users"][frank["id"]]

    def test_an_existing_user_is_merged(self):
        self.box.write("input.json", '{"firstName": "Alicia"}')
        r = self.run_tool("-user", "alice", "-create", "-filename", "input.json", "-join", "/engineering/staff")
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.assertEqual(self.changes(), [("PUT", USER), ("PUT", USER + "/groups/g-eng-staff")])
        self.assertEqual(self.user()["firstName"], "Alicia")
        # A disabled one is set aside as ever: it is there, so it is not created.
        r = self.run_tool("-user", "carol", "-create")
        self.assertEqual((r.rc, r.out), (1, ""), r)
        self.assertEqual(r.cause(), "no enabled user named carol in realm demo")
        self.assertEqual([m for m, _ in self.changes()], ["PUT", "PUT"])

    def test_a_dry_run_shows_the_user_and_the_rest(self):
        self.box.write("input.json", '{"lastName": "Ng", "attributes": {"dept": "ops"}}')
        r = self.run_tool("-user", "grace", "-create", "-dry-run", "-filename", "input.json",
                          "-join", "/admins", "-set-password")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out, 'user: would be created\nusername: (none) -> "grace"\nlastName: (none) -> "Ng"\n'
                                'enabled: (none) -> true\nattributes.dept: (none) -> ["ops"]\n'
                                "groups: + /admins\npassword: would be set (temporary)\n")
        self.assertEqual(r.log_messages(), [
            "Dry run for user grace, nothing sent: would create the user with fields username, lastName, enabled; "
            "attributes dept",
            "Dry run for new user grace, nothing sent: would change groups: + /admins; password: set (temporary)"])
        self.assertEqual(self.changes(), [])

    def test_refusals_and_partial_failures(self):
        self.box.write("taken.json", '{"email": "ALICE@example.org"}')
        self.box.write("renames.json", '{"username": "someone"}')
        cases = [
            ("a name that does not resolve", ["-join", "/nowhere"], None, "",
             "no group at path /nowhere in realm demo; a path names each group from the top level down, "
             "in its own letter case, as /staff/dev; nothing was changed", []),
            ("an e-mail address another user has", ["-filename", "taken.json", "-join", "/admins"], None,
             "failed: user: create\nnot applied: groups: + /admins\n",
             "user creation failed: status 409 (User exists with same email)", ["POST"]),
            ("an input that names another user", ["-filename", "renames.json"], None, "",
             "the input's username someone is not henry, the user to be created; nothing was changed", []),
            ("refused by the server", ["-logout"], ("create", 500),
             "failed: user: create\nnot applied: sessions: end 0\n",
             "user creation failed: status 500 (unknown_error)", ["POST"]),
            ("a later step fails", ["-join", "/admins", "-grant", "auditor"], ("role_change", 500),
             "applied: user: create\napplied: groups: + /admins\nfailed: roles: + auditor\n",
             "role mapping change failed: status 500 (unknown_error)", ["POST", "PUT", "POST"]),
        ]
        for name, extra, fault, out, cause, methods in cases:
            with self.subTest(name):
                self.double.state.requests.clear()
                if fault is not None:
                    self.double.fail(fault[0], status=fault[1], body='{"error":"unknown_error"}', times=1)
                r = self.run_tool("-user", "henry", "-create", *extra)
                self.assertEqual((r.rc, r.out), (1, out), r)
                self.assertEqual(r.cause(), cause)
                self.assertEqual([m for m, _ in self.changes()], methods)
                henry = self.named("henry")
                if henry is not None:
                    del self.double.state.realms["demo"]["users"][henry["id"]]

    def test_a_value_the_server_did_not_keep(self):
        self.double.state.unkept_fields.add("requiredActions")
        r = self.run_tool("-user", "ivy", "-create", "-required-actions", "VERIFY_EMAIL", "-join", "/admins")
        self.assertEqual(r.rc, 1, r)
        self.assertIn("Error: the server did not store requiredActions", r.out)
        self.assertEqual(r.cause(), "the update was accepted, but the server did not store 1 value of the input; "
                                    "the memberships, roles, password and sessions asked for were not changed")
        self.assertEqual([m for m, _ in self.changes()], ["POST"])

    def test_batch_lines_onboard_users(self):
        r = self.batch([
            {"user": "judy", "create": True, "merge": {"firstName": "Judy"}, "groups": {"/admins": True},
             "requiredActions": ["UPDATE_PASSWORD", "VERIFY_EMAIL"]},
            {"user": "alice", "create": True, "groups": {"/engineering/staff": True}},
            {"user": "kim", "create": True, "merge": {"email": "alice@example.org"}},
            {"user": "leo", "create": False},
            {"user": "mia", "create": "yes"},
        ])
        self.assertEqual(r.rc, 1, r)
        judy = self.named("judy")
        self.assertEqual((judy["firstName"], judy["enabled"], judy["groups"], judy["requiredActions"]),
                         ("Judy", True, ["g-admins"], ["UPDATE_PASSWORD", "VERIFY_EMAIL"]))
        self.assertIn("line 1 (judy): Created user judy (ID %s)" % judy["id"], r.log_messages())
        self.assertIn("g-eng-staff", self.user()["groups"])
        self.assertIsNone(self.named("kim"))
        self.assertEqual(r.out, "line 3 (kim): failed: user: create\nline 5: not a JSON object with user and merge\n")
        self.assertIn("line 3 (kim): user creation failed: status 409 (User exists with same email)", r.err)
        self.assertIn("line 5: create is neither true nor false", r.err)
        self.assertEqual(r.err.splitlines()[-1], "5 lines: 2 updated, 3 failed, 0 unchanged")

    def test_a_dry_run_batch_line(self):
        r = self.batch([{"user": "nina", "create": True, "groups": {"/admins": True}}], "-dry-run")
        self.assertEqual((r.rc, r.out), (0, 'line 1 (nina): user: would be created\n'
                                            'line 1 (nina): username: (none) -> "nina"\n'
                                            'line 1 (nina): enabled: (none) -> true\n'
                                            'line 1 (nina): groups: + /admins\n'), r)
        self.assertEqual(self.changes(), [])


CAROL = "9a0b1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c33"


class Delete(AccountCase):
    def test_a_disabled_user_is_deleted_and_read_back(self):
        carol = self.named("carol")["id"]
        r = self.run_tool("-user", "carol", "-delete")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        self.assertEqual(r.log_messages(), ["Deleted user carol (ID %s)" % carol])
        self.assertEqual(self.changes(), [("DELETE", "/admin/realms/demo/users/" + carol)])
        self.assertIsNone(self.named("carol"))
        # The read-back after the deletion asks for the user and finds it gone.
        self.assertEqual([q["path"] for q in self.admin_requests()][-1], "/admin/realms/demo/users/" + carol)

    def test_a_dry_run_sends_nothing(self):
        r = self.run_tool("-user", "carol", "-delete", "-dry-run")
        carol = self.named("carol")["id"]
        self.assertEqual((r.rc, r.out), (0, "user: would be deleted\n"), r)
        self.assertEqual(r.log_messages(), ["Dry run for user carol (ID %s), nothing sent: would delete the user" % carol])
        self.assertEqual(self.changes(), [])

    def test_refusals(self):
        enabled = ("alice is enabled, and only a disabled user is deleted: disable it first (-disable, or "
                   "\"enabled\": false in a batch line) and delete it later; nothing was changed")
        cases = [
            ("an enabled user", ["-user", "alice", "-delete"], 1, "", enabled),
            ("nobody", ["-user", "nobody", "-delete"], 1, "", "no enabled user named nobody in realm demo"),
        ]
        for name, args, rc, out, cause in cases:
            with self.subTest(name):
                r = self.run_tool(*args)
                self.assertEqual((r.rc, r.out), (rc, out), r)
                self.assertEqual(r.cause(), cause)
        options = [(["-filename", "x.json"], "filename"), (["-create"], "create"), (["-disable"], "disable"),
                   (["-required-actions", ""], "required-actions"), (["-join", "/admins"], "join"),
                   (["-logout"], "logout"), (["-set-password"], "set-password")]
        for extra, other in options:
            with self.subTest(other=other):
                r = self.run_tool("-user", "carol", "-delete", *extra)
                self.assertEqual((r.rc, r.out), (2, ""), r)
                self.assertEqual(r.err.splitlines()[0], "-delete deletes the user: it cannot be given with -" + other)
        self.box.write("b.jsonl", "")
        r = self.run_tool("-batch", "b.jsonl", "-delete")
        self.assertEqual((r.rc, r.err.splitlines()[0]),
                         (2, "-create and -delete change the user of -user: a batch line gives them"), r)
        self.assertEqual(self.changes(), [])
        self.assertIsNotNone(self.named("carol"))

    def test_partial_failures(self):
        cases = [
            ("refused", ("delete", 403, '{"error":"HTTP 403 Forbidden"}'), "failed: user: delete\n",
             "user deletion failed: status 403 (HTTP 403 Forbidden); the admin user needs the role manage-users "
             "for this", True),
            ("accepted and not done", ("delete", 204, ""), "Error: the server did not keep user: delete\n",
             "the server accepted the deletion, but carol is still there", True),
            ("not read back", ("user_read", 500, '{"error":"unknown_error"}'),
             "Error: the deletion was accepted, but the user could not be read back to check it\n",
             "read-back of the user failed: status 500 (unknown_error)", False),
        ]
        for name, fault, out, cause, kept in cases:
            with self.subTest(name):
                self.double.fail(fault[0], status=fault[1], body=fault[2], times=1)
                r = self.run_tool("-user", "carol", "-delete")
                self.assertEqual((r.rc, r.out), (1, out), r)
                self.assertEqual(r.cause(), cause)
                self.assertEqual(self.named("carol") is not None, kept)

    def test_batch_lines(self):
        r = self.batch([
            {"user": "carol", "delete": True},
            {"user": "alice", "delete": True},
            {"user": "bob", "delete": True, "enabled": False},
            {"user": "bob", "delete": False},
            {"user": "bob", "delete": 1},
        ])
        self.assertEqual(r.rc, 1, r)
        self.assertIsNone(self.named("carol"))
        self.assertIn("line 1 (carol): Deleted user carol (ID %s)" % CAROL, r.log_messages())
        causes = [line for line in r.err.splitlines() if line.startswith("tavrin-merge: ")]
        self.assertEqual(causes, [
            "tavrin-merge: line 2 (alice): alice is enabled, and only a disabled user is deleted: disable it first "
            "(-disable, or \"enabled\": false in a batch line) and delete it later; nothing was changed",
            "tavrin-merge: line 3: delete deletes the user: it cannot be given with enabled",
            "tavrin-merge: line 5: delete is neither true nor false"])
        self.assertEqual(r.err.splitlines()[-1], "5 lines: 1 updated, 3 failed, 1 unchanged")
        self.assertEqual(self.changes(), [("DELETE", "/admin/realms/demo/users/" + CAROL)])
