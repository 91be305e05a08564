"""tavrin-query over the whole realm end to end, against the double: -all,
-search and -include-disabled."""

import csv
import io
import json
import re

from harness import ALICE, BOB, ToolCase, sample_fixture
from test_query import USAGE
from test_select import MEMBERS, PAGE, SelectorCase

LISTING = "/admin/realms/demo/users?%sbriefRepresentation=false%s&first=%d&max=" + str(PAGE)


class RealmSelectors(ToolCase):
    """The users -all and -search choose, disabled ones with -include-disabled."""

    maxDiff = None

    def test_reports(self):
        cases = [
            # name, arguments, exit status, standard output, cause
            ("every enabled user in name order", ("-all", "username"), 0,
             "result for alice:\nUSERNAME=alice\n\nresult for bob:\nUSERNAME=bob\n\n"
             "result for dave:\nUSERNAME=dave\n", None),
            ("every user", ("-all", "-include-disabled", "lastname"), 0,
             "result for alice:\nLASTNAME=Liddell\n\nresult for bob:\nLASTNAME=\n\n"
             "result for carol:\nLASTNAME=Disabled\n\nresult for dave:\nLASTNAME=\n", None),
            ("a prefix of the user name, letter case aside", ("-search", "AL", "id"), 0,
             "result for alice:\nID=%s\n" % ALICE, None),
            ("a part anywhere", ("-search", "*ob", "username"), 0, "result for bob:\nUSERNAME=bob\n", None),
            ("a prefix of the e-mail address", ("-search", "dave@", "username"), 0,
             "result for dave:\nUSERNAME=dave\n", None),
            ("not a prefix", ("-search", "example.org", "username"), 3, "",
             "no enabled user found by the search example.org in realm demo"),
            ("a disabled user found", ("-search", "carol", "username"), 3, "",
             "no enabled user found by the search carol in realm demo"),
            ("a disabled user found, reported", ("-search", "carol", "-include-disabled", "username"), 0,
             "result for carol:\nUSERNAME=carol\n", None),
            ("a disabled user by name", ("-user", "carol", "-include-disabled", "email"), 0,
             "result for carol:\nEMAIL=carol@example.org\n", None),
            ("a disabled user by name, not reported", ("-user", "carol", "email"), 3, "",
             "carol exists in realm demo but is disabled (add -include-disabled to report it)"),
            ("a disabled user by condition", ("-where", "department=finance", "-include-disabled", "username"), 0,
             "result for carol:\nUSERNAME=carol\n", None),
            ("a condition nobody meets", ("-where", "department=nowhere", "-include-disabled", "username"), 3, "",
             "no user with department=nowhere in realm demo"),
            ("a disabled member", ("-group", "/staff", "-include-disabled", "username"), 0,
             "result for alice:\nUSERNAME=alice\n\nresult for carol:\nUSERNAME=carol\n", None),
        ]
        for name, args, rc, out, cause in cases:
            with self.subTest(name):
                r = self.run_tool(*args)
                self.assertEqual((r.rc, r.out, r.cause()), (rc, out, cause), r)
                self.assertNoSecrets(r)

    def test_request_urls(self):
        enabled = "&enabled=true"
        cases = [
            (("-all",), [LISTING % ("", enabled, 0)]),
            (("-all", "-include-disabled"), [LISTING % ("", "", 0)]),
            (("-search", "a b&c*"), [LISTING % ("search=a+b%26c%2A&", enabled, 0)]),
            (("-user", "carol"), ["/admin/realms/demo/users/?username=carol&exact=true&enabled=true",
                                  "/admin/realms/demo/users/?username=carol&exact=true"]),
            (("-user", "carol", "-include-disabled"), ["/admin/realms/demo/users/?username=carol&exact=true"]),
            (("-where", "email=a@x", "-include-disabled"),
             ["/admin/realms/demo/users?email=a%40x&exact=true&first=0&max=" + str(PAGE)]),
        ]
        for args, paths in cases:
            with self.subTest(args=args):
                before = len(self.admin_requests())
                self.run_tool(*args, "email")
                self.assertEqual([q["path"] for q in self.admin_requests()[before:]], paths)

    def test_option_errors(self):
        after = '-include-disabled found after the other arguments ("email"): options come before other arguments'
        cases = [
            (("-all", "-user", "alice"), "-all and -user cannot be given together: choose one of them"),
            (("-search", "x", "-where", "a=b"), "-search and -where cannot be given together: choose one of them"),
            (("-search", ""), "flag needs a non-empty value: -search"),
            # The tab is written escaped.
            (("-search", " \t"), 'invalid value " \\t" for -search: want a text to search for; -all reports '
             "every user"),
            (("-all", "email", "-include-disabled"), after),
        ]
        for args, complaint in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args, "email")
                self.assertEqual((r.rc, r.out, r.err), (2, "", complaint + "\n" + USAGE.format(r.argv0)), r)
        self.assertEqual(self.double.requests, [])


class RealmPages(SelectorCase):
    """-all reads the realm page by page."""

    def test_more_than_a_page(self):
        r = self.run_tool("-all", "-format", "json", "username")
        self.assertEqual(r.rc, 0, r)
        # The sample's three enabled users, erin and frank, and the members but the disabled one.
        self.assertEqual(r.out.count("\n"), 3 + 2 + MEMBERS - 1)
        self.assertEqual([q["path"] for q in self.admin_requests()],
                         [LISTING % ("", "&enabled=true", first) for first in (0, PAGE)])


class AccountState(ToolCase):
    """The items enabled, emailverified, created and requiredactions."""

    maxDiff = None

    def test_text_and_json(self):
        state = ["enabled", "emailverified", "created", "requiredactions"]
        r = self.run_tool("-user", "alice,bob", *state)
        self.assertEqual((r.rc, r.err), (0, ""), r)
        self.assertEqual(r.out, "result for alice:\nCREATED=2024-06-10T06:13:20Z\nEMAILVERIFIED=true\nENABLED=true\n"
                                "REQUIREDACTIONS=[]\n\nresult for bob:\nCREATED=2024-06-10T06:21:40Z\n"
                                "EMAILVERIFIED=false\nENABLED=true\nREQUIREDACTIONS=[UPDATE_PASSWORD]\n")
        r = self.run_tool("-format", "json", "-all", "-include-disabled", *state)
        self.assertEqual(r.rc, 0, r)
        items = [json.loads(line)["items"] for line in r.out.splitlines()]
        self.assertEqual(items[1], {"createdTimestamp": 1718000500000, "emailVerified": False, "enabled": True,
                                    "requiredActions": ["UPDATE_PASSWORD"]})
        self.assertEqual([i["enabled"] for i in items], [True, True, False, True])

    def test_a_keyword_shadows_an_attribute(self):
        fixture = self.double.state.realms["demo"]["users"]
        fixture[ALICE]["attributes"]["enabled"] = ["attribute"]
        fixture[ALICE]["attributes"]["Enabled"] = ["other"]
        # The attribute named in another letter case is reported, under the same key as the keyword,
        # which stands when both are asked for.
        r = self.run_tool("-user", "alice", "Enabled")
        self.assertEqual((r.rc, r.out), (0, "result for alice:\nENABLED=other\n"), r)
        r = self.run_tool("-user", "alice", "enabled", "Enabled")
        self.assertEqual((r.rc, r.out), (0, "result for alice:\nENABLED=true\n"), r)
        r = self.run_tool("-format", "json", "-where", "email=alice@example.org", "enabled", "Enabled")
        self.assertEqual(json.loads(r.out)["items"], {"Enabled": ["other"], "enabled": True})


class AllAttributes(ToolCase):
    """all_attributes: every attribute, a line each as -attributes gives it, or every value in JSON."""

    def test_text_and_json(self):
        r = self.run_tool("-user", "alice", "all_attributes", "email")
        self.assertEqual((r.rc, r.out, r.err), (0, "result for alice:\nDEPARTMENT=sales\nEMAIL=alice@example.org\n"
                                                   "FLOOR=3\nPHONE=+44 20 7946 0000\n", ""), r)
        for selector in (("-user", "alice"), ("-where", "department=sales"), ("-all",)):
            with self.subTest(selector=selector):
                r = self.run_tool(*selector, "-format", "json", "all_attributes")
                self.assertEqual(r.rc, 0, r)
                self.assertEqual(json.loads(r.out.splitlines()[0])["items"],
                                 {"department": ["sales", "support"], "floor": ["3"], "phone": ["+44 20 7946 0000"]})


def read_csv(text):
    return list(csv.reader(io.StringIO(text, newline="")))


def read_cell(cell):
    """A cell's value as the README says to read it back."""
    return cell[1:] if cell.startswith("'") else cell


def split_values(cell):
    """The values of a cell: split at each "|" that no backslash escapes, then "\\x" read as x."""
    return [re.sub(r"\\(.)", r"\1", v) for v in re.findall(r"((?:\\.|[^|\\])*)(?:\||$)", cell)][:-1] \
        if cell else []


class CsvReport(ToolCase):
    """-format csv: a header row, then a row per user, safe to open in a spreadsheet."""

    maxDiff = None

    def test_rows_read_back(self):
        users = self.double.state.realms["demo"]["users"]
        users[ALICE]["attributes"]["formula"] = ["=cmd|' /C calc'!A0", "a|b\\c", "@x"]
        users[ALICE]["lastName"] = 'Lid,"dell"\nII'
        r = self.run_tool("-all", "-format", "csv", "-attributes", "lastname", "formula", "groups", "email",
                          "nothing", "enabled")
        self.assertEqual(r.rc, 0, r)
        rows = read_csv(r.out)
        self.assertEqual(rows[0], ["username", "lastname", "formula", "groups", "email", "nothing", "enabled"])
        self.assertEqual([row[0] for row in rows[1:]], ["alice", "bob", "dave"])
        alice = rows[1]
        # A line feed is escaped as in every line the tools write.
        self.assertEqual(alice[1], 'Lid,"dell"\\nII')
        # Every value kept in one cell, each neutralised start read back as the README says.
        self.assertEqual(alice[2], "'=cmd\\|' /C calc'!A0|a\\|b\\\\c|@x")
        self.assertEqual(split_values(read_cell(alice[2])), ["=cmd|' /C calc'!A0", "a|b\\c", "@x"])
        self.assertEqual(alice[3], "/staff|/admins|/engineering")
        self.assertEqual(alice[4:], ["alice@example.org", "", "true"])
        self.assertEqual(rows[2], ["bob", "", "", "/engineering/staff", "", "", "true"])
        # Standard output holds the CSV only; the warning about "nothing" is on standard error.
        self.assertIn("item nothing matched no field", r.err)

    def test_a_failure_leaves_the_rows_written(self):
        # The fault strikes the second groups read to arrive: bob's only when one is sent at a time.
        self.double.fail("user_groups", status=500, skip=1, times=1)
        r = self.run_tool("-parallel", "1", "-all", "-format", "csv", "groups")
        self.assertEqual((r.rc, read_csv(r.out)), (1, [["username", "groups"], ["alice", "/staff|/admins|/engineering"]]), r)
        self.assertEqual(r.cause(), "user's groups failed: status 500")


def roles_fixture():
    """The sample realm with realm and client roles held directly, through a group or its
    parent, and through composite roles."""
    f = sample_fixture()
    demo = f["realms"]["demo"]
    demo["roles"] = ["auditor", "operator", "super", "team-lead", "former"]
    # Listed before app, so that the server's order is not the report's.
    demo["clients"] = [{"clientId": "payroll", "id": "c-payroll", "roles": ["viewer", "editor"]},
                       {"clientId": "app", "id": "c-app", "roles": ["reader"]}]
    demo["composites"] = {"super": ["auditor"], "payroll/editor": ["operator"]}
    groups = {g["id"]: g for g in demo["groups"]}
    groups["g-staff"]["realmRoles"] = ["team-lead"]
    groups["g-eng"]["clientRoles"] = {"app": ["reader"]}
    # alice holds it directly too.
    groups["g-admins"]["realmRoles"] = ["auditor"]
    demo["groups"].append({"id": "g-staff-dev", "name": "dev", "path": "/staff/dev"})
    # Held by carol directly too: a disabled holder is counted once.
    demo["groups"].append({"id": "g-old", "name": "old", "path": "/old", "realmRoles": ["former"]})
    users = {u["username"]: u for u in demo["users"]}
    users["alice"].update(realmRoles=["auditor"], clientRoles={"payroll": ["editor"]})
    users["bob"]["realmRoles"] = ["super"]
    users["carol"]["realmRoles"] = ["auditor", "former"]
    users["carol"]["groups"].append("g-old")
    users["dave"]["groups"] = ["g-staff-dev"]
    return f


ALICE_ROLES = ["app/reader", "auditor", "default-roles-demo", "operator", "payroll/editor", "team-lead"]


def role_id(text):
    return "role-" + ("default-demo" if text == "default-roles-demo" else text.replace("/", "-"))


class RolesItem(ToolCase):
    """roles: every realm and client role a user holds, directly, through its groups and
    through composites, in two requests per user."""

    maxDiff = None

    def fixture(self):
        return roles_fixture()

    def test_reports(self):
        alice_text = "".join("roles:%s,id=%s\n" % (r, role_id(r)) for r in ALICE_ROLES)
        cases = [
            # name, arguments, standard output
            ("direct, through groups and composites", ("-user", "alice", "email", "roles"),
             "result for alice:\nEMAIL=alice@example.org\n" + alice_text),
            ("through a parent group and a composite", ("-user", "bob", "roles"),
             "result for bob:\nroles:app/reader,id=role-app-reader\nroles:auditor,id=role-auditor\n"
             "roles:default-roles-demo,id=role-default-demo\nroles:super,id=role-super\n"),
            ("a subgroup's member", ("-user", "dave", "roles"),
             "result for dave:\nroles:default-roles-demo,id=role-default-demo\nroles:team-lead,id=role-team-lead\n"),
        ]
        for name, args, out in cases:
            with self.subTest(name):
                r = self.run_tool(*args)
                self.assertEqual((r.rc, r.out, r.err), (0, out, ""), r)

    def test_json_and_csv(self):
        r = self.run_tool("-user", "alice,bob", "-format", "json", "roles", "email")
        self.assertEqual(r.rc, 0, r)
        alice = json.loads(r.out.splitlines()[0])
        self.assertEqual(list(alice), ["username", "id", "items", "roles"])
        self.assertEqual(alice["items"], {"email": "alice@example.org"})
        want = [dict(id=role_id(t), name=t.split("/")[-1], **({"client": t.split("/")[0]} if "/" in t else {}))
                for t in ALICE_ROLES]
        self.assertEqual(alice["roles"], want)
        # The roles come after the groups.
        r = self.run_tool("-user", "dave", "-format", "json", "roles", "groups")
        self.assertEqual(list(json.loads(r.out)), ["username", "id", "items", "groups", "roles"])
        r = self.run_tool("-all", "-format", "csv", "roles", "email")
        self.assertEqual(r.rc, 0, r)
        rows = read_csv(r.out)
        self.assertEqual(rows[0], ["username", "roles", "email"])
        self.assertEqual(rows[1], ["alice", "|".join(ALICE_ROLES), "alice@example.org"])
        self.assertEqual([row[:2] for row in rows[2:]],
                         [["bob", "app/reader|auditor|default-roles-demo|super"],
                          ["dave", "default-roles-demo|team-lead"]])

    def test_two_requests_per_user(self):
        self.run_tool("-user", "alice,bob", "roles")
        paths = [q["path"] for q in self.admin_requests()]
        for user in (ALICE, BOB):
            self.assertIn("/admin/realms/demo/users/%s/role-mappings/realm/composite" % user, paths)
            self.assertIn("/admin/realms/demo/ui-ext/effective-roles/users/%s" % user, paths)
        # The two user lookups beside the four role requests.
        self.assertEqual(len(paths), 6, paths)

    def test_an_attribute_named_roles(self):
        self.double.state.realms["demo"]["users"][ALICE]["attributes"]["roles"] = ["attribute"]
        r = self.run_tool("-user", "alice", "roles")
        self.assertNotIn("ROLES=", r.out)
        r = self.run_tool("-user", "alice", "-format", "json", "all_attributes")
        self.assertEqual(json.loads(r.out)["items"]["roles"], ["attribute"])

    def test_failures(self):
        cases = [
            # operation, arguments, cause
            ("effective_realm_roles", ("-user", "alice", "roles"), "user's effective realm roles failed: status 500"),
            ("effective_roles", ("-user", "alice", "roles"), "user's effective client roles failed: status 500"),
            # One request at a time, so that the read the fault strikes first is the first user's.
            ("effective_roles", ("-parallel", "1", "-all", "-format", "json", "roles"),
             "user's effective client roles failed: status 500"),
        ]
        for operation, args, cause in cases:
            with self.subTest(operation=operation, args=args):
                self.double.fail(operation, status=500, times=1)
                r = self.run_tool(*args)
                self.assertEqual((r.rc, r.out, r.cause()), (1, "", cause), r)
                self.assertIn("Error by receiving role data", r.log_messages())
        # -keep-going reports the other users.
        self.double.fail("effective_roles", status=500, times=1)
        r = self.run_tool("-keep-going", "-user", "alice,dave", "roles")
        self.assertEqual((r.rc, r.out), (1, "result for dave:\nroles:default-roles-demo,id=role-default-demo\n"
                                            "roles:team-lead,id=role-team-lead\n"), r)
        # A client role listed without its client is not taken for a realm role.
        self.double.fail("effective_roles", status=200, body='[{"id":"x","role":"reader"}]', times=1)
        r = self.run_tool("-user", "alice", "roles")
        self.assertEqual((r.rc, r.cause()),
                         (1, "user's effective client roles failed: the role reader is listed without its client"), r)


ROLE = "/admin/realms/demo/roles/%s"
PAGE_QUERY = "first=%%d&max=%d" % PAGE
USERS_PAGE = "/users?briefRepresentation=false&" + PAGE_QUERY
MEMBERS_PAGE = "/admin/realms/demo/groups/%s/members?briefRepresentation=false&" + PAGE_QUERY
CHILDREN_PAGE = "/admin/realms/demo/groups/%s/children?" + PAGE_QUERY


class RoleSelector(ToolCase):
    """-role NAME [-client CLIENT_ID]: the users a role is mapped to, directly or through a
    group or a parent group."""

    maxDiff = None

    def fixture(self):
        return roles_fixture()

    def test_reports(self):
        fix = "no realm role nosuch in realm demo"
        cases = [
            # name, arguments, exit status, standard output, cause
            ("directly and through a group, once, the disabled holder and a composite's left out",
             ("-role", "auditor"), 0, "result for alice:\nUSERNAME=alice\n", None),
            ("the disabled holder too", ("-role", "auditor", "-include-disabled"), 0,
             "result for alice:\nUSERNAME=alice\n\nresult for carol:\nUSERNAME=carol\n", None),
            ("a group's member and a subgroup's", ("-role", "team-lead"), 0,
             "result for alice:\nUSERNAME=alice\n\nresult for dave:\nUSERNAME=dave\n", None),
            ("a client's role through a group and its subgroup", ("-role", "reader", "-client", "app"), 0,
             "result for alice:\nUSERNAME=alice\n\nresult for bob:\nUSERNAME=bob\n", None),
            ("a client's role held directly", ("-client", "payroll", "-role", "editor"), 0,
             "result for alice:\nUSERNAME=alice\n", None),
            ("a realm role of a client role's name", ("-role", "reader"), 3, "",
             "no realm role reader in realm demo"),
            ("held only through a composite", ("-role", "operator"), 3, "",
             "no enabled user holds the realm role operator directly or through a group in realm demo"),
            ("held only by a disabled user", ("-role", "former"), 3, "",
             "no enabled user holds the realm role former directly or through a group in realm demo "
             "(1 disabled user)"),
            ("a client's role nobody holds", ("-role", "viewer", "-client", "payroll", "-include-disabled"), 3, "",
             "no user holds the role viewer of client payroll directly or through a group in realm demo"),
            ("no such role", ("-role", "nosuch"), 3, "", fix),
            ("no such client", ("-role", "reader", "-client", "nosuch"), 3, "",
             "no client nosuch in realm demo; -client takes the client's clientId; without the role view-clients "
             "the admin user finds no client at all"),
            ("no such role of the client", ("-role", "nosuch", "-client", "app"), 3, "",
             "no role nosuch in client app of realm demo"),
        ]
        for name, args, rc, out, cause in cases:
            with self.subTest(name):
                r = self.run_tool(*args, "username")
                self.assertEqual((r.rc, r.out, r.cause()), (rc, out, cause), r)
                self.assertNoSecrets(r)

    def test_items_and_formats(self):
        r = self.run_tool("-role", "team-lead", "-format", "csv", "email", "roles")
        self.assertEqual(read_csv(r.out), [["username", "email", "roles"],
                                           ["alice", "alice@example.org", "|".join(ALICE_ROLES)],
                                           ["dave", "dave@example.org", "default-roles-demo|team-lead"]])
        r = self.run_tool("-role", "reader", "-client", "app", "-format", "json", "id")
        self.assertEqual([json.loads(line)["items"] for line in r.out.splitlines()], [{"id": ALICE}, {"id": BOB}])

    def test_request_urls(self):
        cases = [
            (("-role", "team-lead"),
             [ROLE % "team-lead", ROLE % "team-lead" + USERS_PAGE % 0, ROLE % "team-lead" + "/groups?" + PAGE_QUERY % 0,
              MEMBERS_PAGE % ("g-staff", 0), CHILDREN_PAGE % ("g-staff", 0), MEMBERS_PAGE % ("g-staff-dev", 0)]),
            (("-role", "reader", "-client", "app"),
             ["/admin/realms/demo/clients?clientId=app", "/admin/realms/demo/clients/c-app/roles/reader",
              "/admin/realms/demo/clients/c-app/roles/reader" + USERS_PAGE % 0,
              "/admin/realms/demo/clients/c-app/roles/reader/groups?" + PAGE_QUERY % 0,
              MEMBERS_PAGE % ("g-eng", 0), CHILDREN_PAGE % ("g-eng", 0), MEMBERS_PAGE % ("g-eng-staff", 0)]),
            # A role nobody holds through a group needs no more.
            (("-role", "editor", "-client", "payroll"),
             ["/admin/realms/demo/clients?clientId=payroll", "/admin/realms/demo/clients/c-payroll/roles/editor",
              "/admin/realms/demo/clients/c-payroll/roles/editor" + USERS_PAGE % 0,
              "/admin/realms/demo/clients/c-payroll/roles/editor/groups?" + PAGE_QUERY % 0]),
        ]
        for args, paths in cases:
            with self.subTest(args=args):
                before = len(self.admin_requests())
                self.run_tool(*args, "username")
                self.assertEqual([q["path"] for q in self.admin_requests()[before:]], paths)

    def test_option_errors(self):
        give_role = "-client names the client whose role -role names: give -role"
        cases = [
            (("-role", "auditor", "-user", "alice"), "-role and -user cannot be given together: choose one of them"),
            (("-role", "auditor", "-group", "/staff"), "-group and -role cannot be given together: choose one of them"),
            (("-client", "app"), give_role),
            (("-client", "app", "-user", "alice"), give_role),
            (("-role", ""), "flag needs a non-empty value: -role"),
            (("-role", "reader", "-client", ""), "flag needs a non-empty value: -client"),
            (("-all", "email", "-role", "auditor"),
             '-role found after the other arguments ("email"): options come before other arguments'),
        ]
        for args, complaint in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args, "email")
                self.assertEqual((r.rc, r.out, r.err), (2, "", complaint + "\n" + USAGE.format(r.argv0)), r)
        self.assertEqual(self.double.requests, [])

    def test_failures(self):
        cases = [
            ("role_users", "role's users failed: status 500"),
            ("role_groups", "role's groups failed: status 500"),
            ("group_children", "group's subgroups failed: status 500"),
        ]
        for operation, cause in cases:
            with self.subTest(operation=operation):
                self.double.fail(operation, status=500, times=1)
                r = self.run_tool("-role", "team-lead", "username")
                self.assertEqual((r.rc, r.out, r.cause()), (3, "", cause), r)
        # A refusal names the role the listing needs.
        self.double.fail("role_groups", status=403, body={"error": "HTTP 403 Forbidden"}, times=1)
        r = self.run_tool("-role", "auditor", "username")
        self.assertEqual((r.rc, r.cause()), (3, "role's groups failed: status 403 (HTTP 403 Forbidden); the admin "
                                                "user needs the role query-groups for this"), r)
        self.double.state.admin_rights = {"demo": ["view-realm", "query-users"]}
        r = self.run_tool("-role", "auditor", "username")
        self.assertEqual((r.rc, r.cause()), (3, "role's users failed: status 403 (HTTP 403 Forbidden); the admin "
                                                "user needs the role view-users for this"), r)


def role_pages_fixture():
    """A role mapped to more users than a page holds, and to a group with more subgroups than
    the server's own page of them."""
    f = roles_fixture()
    demo = f["realms"]["demo"]
    demo["roles"].append("crowd")
    demo["groups"].append({"id": "g-many", "name": "many", "path": "/many", "realmRoles": ["crowd"]})
    for i in range(12):
        demo["groups"].append({"id": "g-many-%02d" % i, "name": "s%02d" % i, "path": "/many/s%02d" % i})
        demo["users"].append({"id": "u-s%02d" % i, "username": "s%02d" % i, "enabled": True,
                              "groups": ["g-many-%02d" % i]})
    # The members of /crowd hold the role directly too: its pages bring nobody new.
    demo["groups"].append({"id": "g-crowd", "name": "crowd", "path": "/crowd", "realmRoles": ["crowd"]})
    for i in range(PAGE + 20):
        demo["users"].append({"id": "u-c%04d" % i, "username": "c%04d" % i, "enabled": True,
                              "realmRoles": ["crowd"], "groups": ["g-crowd"]})
    return f


class RoleSelectorPages(ToolCase):
    """-role reads every page of the role's users, groups and subgroups."""

    def fixture(self):
        return role_pages_fixture()

    def test_every_page(self):
        r = self.run_tool("-role", "crowd", "-format", "json", "username")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.err, "")
        names = [json.loads(line)["username"] for line in r.out.splitlines()]
        self.assertEqual(names, ["c%04d" % i for i in range(PAGE + 20)] + ["s%02d" % i for i in range(12)])
        paths = [q["path"] for q in self.admin_requests()]
        self.assertEqual(paths[:9], [ROLE % "crowd", ROLE % "crowd" + USERS_PAGE % 0,
                                     ROLE % "crowd" + USERS_PAGE % PAGE, ROLE % "crowd" + "/groups?" + PAGE_QUERY % 0,
                                     MEMBERS_PAGE % ("g-many", 0), CHILDREN_PAGE % ("g-many", 0),
                                     MEMBERS_PAGE % ("g-crowd", 0), MEMBERS_PAGE % ("g-crowd", PAGE),
                                     CHILDREN_PAGE % ("g-crowd", 0)])
        # Each subgroup's members; a subgroup listed without subgroups of its own is not asked for them.
        self.assertEqual(paths[9:], [MEMBERS_PAGE % ("g-many-%02d" % i, 0) for i in range(12)])
