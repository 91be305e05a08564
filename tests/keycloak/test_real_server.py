"""Both tools against a real Keycloak server started by scripts/keycloak.

The realm is seeded once per server through its own admin API (realm.py);
every expected report is computed from that API's answers, and after every
merge the user is read back through it."""

import copy
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import realm  # noqa: E402
import slow_relay  # noqa: E402
from harness import Sandbox  # noqa: E402

VERSION, URL, HTTPS_URL, CA, API = realm.server_from_environment()
# With TAVRIN_KC_LOGIN=client the runs that would log in as the master admin log in as the
# service account of realm.MASTER_BOT instead, with its client credentials grant.
CLIENT_LOGIN = os.environ.get("TAVRIN_KC_LOGIN") == "client"
IDS = {}
AUTH_FAILED = "Error: authentication failed. Make sure the Username and Password are correct\n"
UNMANAGED = ("Error: the server did not store attribute %s; undeclared attributes need the realm's "
             "unmanaged attribute policy\n")


def setUpModule():
    IDS.update(realm.seed(API, VERSION))


def admin_password():
    return API.password


class ServerCase(unittest.TestCase):
    maxDiff = None

    def sandbox(self, tool, endpoint=URL, realm_name=realm.REALM, username=None, password=None):
        """A sandbox with the suite's login: the master admin's password, or the service
        account of CLIENT_LOGIN; a user or password given is always sealed as a user's."""
        box = Sandbox(tool)
        self.addCleanup(box.close)
        box.config(endpoint, realm_name)
        if CLIENT_LOGIN and username is None and password is None:
            box.seal_client(realm.MASTER_BOT, realm.secret_of(realm.MASTER_BOT), "master")
        else:
            box.seal(username=username or "admin", password=admin_password() if password is None else password)
        return box

    def assertLogHas(self, result, entries):
        """The entries appear in this order in the log (others may come between)."""
        messages = result.log_messages()
        at = 0
        for entry in entries:
            self.assertIn(entry, messages[at:], result)
            at = messages.index(entry, at) + 1

    def assertNoSecrets(self, result, *secrets):
        for s in (admin_password(), realm.secret_of(realm.MASTER_BOT)) + secrets:
            for where, text in (("stdout", result.out), ("stderr", result.err), ("log", result.log)):
                self.assertNotIn(s, text, "secret found in " + where)


class Query(ServerCase):
    """The printed report equals what the server's own answers give."""

    CASES = [
        # name, users, items
        ("typical call", ["alice", "bob"], ["email", "groups", "groups_attributes", "department"]),
        ("fields of any letter case", ["alice"], ["Email", "FIRSTNAME", "lastname", "id", "username"]),
        ("an attribute with several values", ["alice"], ["phone"]),
        ("nested groups only", ["bob"], ["groups"]),
        ("group attributes only", ["bob"], ["groups_attributes"]),
        ("a user in 150 groups", ["many"], ["groups", "groups_attributes"]),
        ("a record over 8 KiB", ["big"], ["note00", "note47", "email"]),
        ("user name in other letter case", ["CAROL.MIXED", "Alice"], ["username", "Department", "department"]),
        ("special characters in the name", ["o'neil & co #1"], ["username", "department", "email"]),
        ("a first user without results", ["plain", "alice"], ["department"]),
        ("nothing requested that exists", ["plain"], ["nothing"]),
        ("a disabled user", ["alice", "dave"], ["email"]),
        ("an unknown user", ["nobody"], ["email"]),
        ("an empty name between commas", ["alice", "", "bob"], ["email"]),
    ]

    def test_reports_match_the_server(self):
        box = self.sandbox("tavrin-query")
        for name, users, items in self.CASES:
            with self.subTest(name):
                out, rc = realm.expected_report(API, realm.REALM, users, items)
                r = box.run("-user", ",".join(users), *items)
                self.assertEqual((r.rc, r.out), (rc, out), r)
                if rc == 3:
                    self.assertLogHas(r, ["Error, user_data is empty"])
                self.assertNoSecrets(r)

    def test_the_seeded_memberships(self):
        groups = API.get("/admin/realms/%s/users/%s/groups" % (realm.REALM, IDS["many"]))
        self.assertEqual(len(groups), realm.GROUP_COUNT)
        self.assertGreater(len(json.dumps(realm.search(API, realm.REALM, "big")[0])), 8192)

    def test_wrong_admin_password(self):
        status, body = API.login(password="not the password")
        # From 26.6 the server answers a refused password with 400, before with 401.
        newest = tuple(int(p) for p in VERSION.split(".")[:2]) >= (26, 6)
        self.assertEqual((status, body.get("error")), (400 if newest else 401, "invalid_grant"))
        r = self.sandbox("tavrin-query", password="not the password").run("-user", "alice", "email")
        self.assertEqual((r.rc, r.out), (2, AUTH_FAILED), r)
        self.assertLogHas(r, ["Error: status code is not 200 OK", "Error by receiving auth data"])

    def test_wrong_realm(self):
        status = API.call("GET", "/admin/realms/nosuch/users?username=alice", expect=None)[0]
        self.assertEqual(status, 404)
        r = self.sandbox("tavrin-query", realm_name="nosuch").run("-user", "alice", "email")
        self.assertEqual((r.rc, r.out), (3, ""), r)
        self.assertLogHas(r, ["Error: status code is not 200 OK", "Error by receiving user data"])

    def test_admin_without_rights(self):
        r = self.sandbox("tavrin-query", username="norights",
                         password=realm.password_of("norights")).run("-user", "alice", "email")
        self.assertEqual((r.rc, r.out), (3, ""), r)
        self.assertLogHas(r, ["Error: status code is not 200 OK", "Error by receiving user data"])


class RealmAndVersion(ServerCase):
    """-realm in place of the configuration's realm lines; -version before any file is read."""

    def test_realm_overrides_the_configuration(self):
        items = ["email", "groups", "department"]
        out, rc = realm.expected_report(API, realm.REALM, ["alice", "bob"], items)
        self.assertEqual(rc, 0)
        # The configured realm does not exist; the login stays in master.
        box = self.sandbox("tavrin-query", realm_name="nosuch")
        r = box.run("-realm", realm.REALM, "-user", "alice,bob", *items)
        self.assertEqual((r.rc, r.out, r.err), (0, out, ""), r)
        r = box.run("-user", "alice", "email")
        self.assertEqual((r.rc, r.out), (3, ""), r)
        # 24.0.5 adds "For more on this error consult the server log at the debug level."
        self.assertTrue(r.cause().startswith("user search failed: status 404 (Realm not found."), r)

    def test_realm_of_a_merge(self):
        user_id = realm.create_user(API, realm.REALM, realm.person("realm1", "R", "One", "realm1@example.org"))
        box = self.sandbox("tavrin-merge", realm_name="master")
        box.write("input.json", json.dumps({"lastName": "Elsewhere"}))
        r = box.run("-user", "realm1", "-realm=" + realm.REALM, "-filename", "input.json")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        self.assertEqual(API.get("/admin/realms/%s/users/%s" % (realm.REALM, user_id))["lastName"], "Elsewhere")

    def test_version(self):
        for tool in ("tavrin-query", "tavrin-merge", "tavrin-seal"):
            with self.subTest(tool=tool):
                box = Sandbox(tool)
                self.addCleanup(box.close)
                r = box.run("-version")
                self.assertEqual(r.rc, 0, r)
                self.assertRegex(r.out, r"^%s \d+\.\d+\.\d+\n$" % tool)


class JsonReport(ServerCase):
    """-format json against the server's own answers through the admin API."""

    CASES = [
        # name, users, items
        ("typical call", ["alice", "bob"], ["email", "groups", "groups_attributes", "department"]),
        ("fields of any letter case", ["alice", "bob"], ["Email", "FIRSTNAME", "lastname", "id", "username"]),
        ("every value of an attribute", ["alice"], ["phone", "department"]),
        ("two groups named staff stay apart", ["bob"], ["groups", "groups_attributes"]),
        ("a user in 150 groups", ["many"], ["groups_attributes"]),
        ("a record over 8 KiB", ["big"], ["note00", "note47", "email"]),
        ("user name in other letter case", ["CAROL.MIXED"], ["username", "Department", "department"]),
        ("special characters in the name", ["o'neil & co #1"], ["username", "department"]),
        ("nothing that the user has", ["plain"], ["nothing", "attributes"]),
    ]

    def test_lines_match_the_server(self):
        box = self.sandbox("tavrin-query")
        for name, users, items in self.CASES:
            with self.subTest(name):
                want = realm.expected_json_lines(API, realm.REALM, users, items)
                r = box.run("-format", "json", "-user", ",".join(users), *items)
                self.assertEqual((r.rc, r.out), (0, want), r)
                for line in r.out.splitlines():
                    json.loads(line)
        bob = json.loads(box.run("-format", "json", "-user", "bob", "groups").out)
        self.assertEqual(sorted(g["path"] for g in bob["groups"]),
                         ["/admins/staff", "/staff/engineering/platform"])


class KeepGoing(ServerCase):
    def test_missing_users_do_not_end_the_run(self):
        out, rc = realm.expected_report(API, realm.REALM, ["alice", "bob"], ["email", "groups"])
        r = self.sandbox("tavrin-query").run("-keep-going", "-user", "nobody,alice,dave,bob", "email", "groups")
        self.assertEqual((r.rc, r.out), (3, out), r)
        causes = [line for line in r.err.splitlines() if line.startswith("tavrin-query: ")
                  and not line.startswith("tavrin-query: warning")]
        self.assertEqual(causes, ["tavrin-query: no enabled user named nobody in realm demo",
                                  "tavrin-query: dave exists in realm demo but is disabled "
                                  "(add -include-disabled to report it)"], r)
        self.assertEqual(r.log_messages().count("Error, user_data is empty"), 2)


class Selectors(ServerCase):
    """-where and -group report the users the server's own records give."""

    CASES = [
        # name, selector, items
        ("an attribute", ("-where", "department=sales"), ["email", "groups", "department"]),
        ("an attribute value with a space", ("-where", "team=big sales"), ["username", "team"]),
        ("an e-mail address in other letter case", ("-where", "EMAIL=Alice@Example.org"), ["username"]),
        ("a first name exactly", ("-where", "firstName=alice"), ["username", "firstname"]),
        ("a nested group of more than a page", ("-group", realm.CROWD), ["username", "batch"]),
        ("a top-level group without a slash", ("-group", "staff"), ["email", "groups_attributes"]),
    ]

    def test_reports_match_the_server(self):
        box = self.sandbox("tavrin-query")
        for name, (option, value), items in self.CASES:
            with self.subTest(name):
                if option == "-where":
                    names = realm.selected_where(API, realm.REALM, *value.split("=", 1))
                else:
                    names = realm.selected_members(API, realm.REALM, "/" + value.lstrip("/"))
                self.assertTrue(names)
                out, rc = realm.expected_report(API, realm.REALM, names, items)
                r = box.run(option, value, *items)
                self.assertEqual((r.rc, r.out), (rc, out), r)
                self.assertNoSecrets(r)
        crowd = realm.selected_members(API, realm.REALM, realm.CROWD)
        self.assertEqual(len(crowd), realm.CROWD_COUNT)

    def test_nobody_selected(self):
        fix = "; a path names each group from the top level down, in its own letter case, as /staff/dev"
        cases = [
            (("-where", "department=nowhere"), "no enabled user with department=nowhere in realm demo"),
            (("-where", "department=SALES"), "no enabled user with department=SALES in realm demo"),
            (("-group", "/staff/nope"), "no group at path /staff/nope in realm demo" + fix),
            (("-group", "/Staff"), "no group at path /Staff in realm demo" + fix),
            (("-group", "retired"), "no enabled member in group /retired of realm demo (1 disabled member)"),
        ]
        box = self.sandbox("tavrin-query")
        for args, cause in cases:
            with self.subTest(args=args):
                r = box.run(*args, "email")
                self.assertEqual((r.rc, r.out, r.cause()), (3, "", cause), r)

    def test_search_parameters_as_found(self):
        """What the tool relies on, and works around, in the server's own search."""
        base = "/admin/realms/%s/users?" % realm.REALM

        def names(query):
            # Other suites add users of their own to the realm; only the seeded ones count here.
            return sorted(u["username"] for u in API.get(base + query) if u["username"] in {n.lower() for n in IDS})

        newest = realm.major(VERSION) >= 26
        # Fields with exact=true: the whole value, letter case aside.
        self.assertEqual(names("firstName=ALICE&exact=true"), ["alice", "erin"])
        self.assertEqual(names("email=ALICE%40example.org&exact=true"), ["alice"])
        self.assertEqual(names("firstName=Ali&exact=true"), [])
        # Attributes: the whole value, letter case aside; the name exactly only from 26.
        self.assertEqual(names("q=department%3Asales&exact=true&enabled=true"), ["alice", "erin"])
        self.assertEqual(names("q=department%3Aupper&exact=true"), [] if newest else ["carol.mixed"])
        self.assertEqual(names("q=department%3Asal&exact=true"), [])
        # An unquoted space ends the value; a quoted one is part of it.
        self.assertEqual(names("q=team%3A%22big+sales%22&exact=true"), ["erin"])
        # The default page is 100 records, for a search and for a group's members alike.
        group = API.get("/admin/realms/%s/group-by-path%s" % (realm.REALM, realm.CROWD))
        members = API.get("/admin/realms/%s/groups/%s/members" % (realm.REALM, group["id"]))
        self.assertEqual(len(members), 100)
        self.assertEqual(len(API.get(base + "first=0")), 100)


class RealmWide(ServerCase):
    """-all, -search and -include-disabled report the users the server itself counts and finds."""

    def names(self, *args):
        r = self.sandbox("tavrin-query").run(*args, "-format", "json", "username")
        self.assertEqual(r.rc, 0, r)
        return [json.loads(line)["username"] for line in r.out.splitlines()]

    def test_all_equals_the_count(self):
        base = "/admin/realms/%s/users" % realm.REALM
        for extra, enabled in (((), "?enabled=true"), (("-include-disabled",), "")):
            with self.subTest(extra=extra):
                names = self.names("-all", *extra)
                self.assertEqual(len(names), API.get(base + "/count" + enabled))
                self.assertEqual(len(set(names)), len(names))
                self.assertEqual(names, sorted(names, key=lambda n: n.encode()))
        self.assertIn("dave", self.names("-all", "-include-disabled"))
        self.assertNotIn("dave", self.names("-all"))

    def test_search_finds_what_the_server_finds(self):
        from urllib.parse import quote
        base = "/admin/realms/%s/users?briefRepresentation=false&max=-1&search=" % realm.REALM
        for text, extra in (("al", ()), ("*lic*", ()), ("ALICE@", ()), ("crowd00", ()), ('"bob"', ()),
                            ("da", ("-include-disabled",)), ("Crowd Member", ())):
            with self.subTest(text=text):
                found = [u["username"] for u in API.get(base + quote(text, safe=""))
                         if extra or u.get("enabled") is not False]
                self.assertTrue(found)
                self.assertEqual(self.names("-search", text, *extra), sorted(found, key=lambda n: n.encode()))

    def test_search_semantics_as_found(self):
        """The server's search: each word a prefix of the user name, first or last name
        or e-mail, letter case aside; "*" stands for any text; quotes ask for the whole value."""
        base = "/admin/realms/%s/users?max=-1&search=" % realm.REALM

        def names(text):
            return sorted(u["username"] for u in API.get(base + text) if u["username"] in IDS)

        self.assertEqual(names("ali"), ["alice", "erin"])
        self.assertEqual(names("lice"), [])
        self.assertEqual(names("%2Alice"), ["alice", "erin"])
        self.assertEqual(names("example.org"), [])
        # erin's first name is "alice".
        self.assertEqual(names("%22alice%22"), ["alice", "erin"])
        self.assertEqual(names("%22ali%22"), [])
        self.assertEqual(names("Alice+Archer"), ["alice"])
        self.assertEqual(names("dave"), ["dave"])

    def test_account_state_equals_the_records(self):
        r = self.sandbox("tavrin-query").run("-all", "-include-disabled", "-format", "json", "enabled",
                                             "emailverified", "created", "requiredactions")
        self.assertEqual(r.rc, 0, r)
        got = {json.loads(line)["username"]: json.loads(line)["items"] for line in r.out.splitlines()}
        users = realm.all_users(API, realm.REALM)
        self.assertEqual(len(got), len(users))
        for user in users:
            want = {"enabled": user["enabled"], "emailVerified": user["emailVerified"],
                    "createdTimestamp": user["createdTimestamp"], "requiredActions": user["requiredActions"]}
            self.assertEqual(got[user["username"]], want, user["username"])
        dave = self.sandbox("tavrin-query").run("-user", "dave", "-include-disabled", "enabled", "created")
        stamp = [u for u in users if u["username"] == "dave"][0]["createdTimestamp"] // 1000
        self.assertEqual(dave.out, "result for dave:\nCREATED=%s\nENABLED=false\n"
                         % time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(stamp)))

    def test_all_attributes_equal_the_record(self):
        r = self.sandbox("tavrin-query").run("-user", "alice,big", "-format", "json", "all_attributes")
        self.assertEqual(r.rc, 0, r)
        for line, name in zip(r.out.splitlines(), ("alice", "big")):
            self.assertEqual(json.loads(line)["items"], realm.search(API, realm.REALM, name)[0]["attributes"])

    def test_csv_read_back_equals_the_records(self):
        import csv
        import io
        import re

        def values(cell):
            # A neutralised cell lost its "'"; the values are split at each "|" no backslash escapes.
            cell = cell[1:] if cell.startswith("'") else cell
            found = re.findall(r"((?:\\.|[^|\\])*)(?:\||$)", cell)[:-1] if cell else []
            return [re.sub(r"\\(.)", r"\1", v) for v in found]

        items = ["email", "lastname", "phone", "department", "enabled", "groups"]
        r = self.sandbox("tavrin-query").run("-search", "al", "-include-disabled", "-format", "csv", *items)
        self.assertEqual(r.rc, 0, r)
        rows = list(csv.reader(io.StringIO(r.out, newline="")))
        self.assertEqual(rows[0], ["username"] + items)
        users = {u["username"]: u for u in API.get("/admin/realms/%s/users?search=al&max=-1" % realm.REALM)}
        self.assertEqual(sorted(row[0] for row in rows[1:]), sorted(users))
        for row in rows[1:]:
            user = users[row[0]]
            groups = API.get("/admin/realms/%s/users/%s/groups" % (realm.REALM, user["id"]))
            attributes = user.get("attributes", {})
            self.assertEqual(row[1:], [user.get("email", ""), user.get("lastName", ""),
                                       row[3],
                                       "|".join(attributes.get("department", [])),
                                       "true" if user["enabled"] else "false", row[6]], row[0])
            self.assertEqual(values(row[3]), attributes.get("phone", []))
            self.assertEqual(values(row[6]), [g["path"] for g in groups])

    def test_disabled_users(self):
        box = self.sandbox("tavrin-query")
        r = box.run("-user", "dave", "email")
        self.assertEqual((r.rc, r.out, r.cause()),
                         (3, "", "dave exists in realm demo but is disabled (add -include-disabled to report it)"), r)
        r = box.run("-user", "dave", "-include-disabled", "email")
        self.assertEqual((r.rc, r.out), (0, "result for dave:\nEMAIL=dave@example.org\n"), r)
        r = box.run("-group", "retired", "-include-disabled", "username")
        self.assertEqual((r.rc, r.out), (0, "result for dave:\nUSERNAME=dave\n"), r)


class Roles(ServerCase):
    """-role reports the users the server maps the role to, directly or through a group or a
    parent group; roles equals the server's effective role mappings."""

    CASES = [
        # name, arguments, client
        ("a realm role held directly, a disabled holder and composites' left out", ("auditor",), None),
        ("a group's role: its members and those of its subgroups, a page and more", ("team-lead",), None),
        ("a client's role through a group and its subgroup", ("reader",), realm.ROLE_CLIENT),
        ("a client's role held directly", ("writer",), realm.ROLE_CLIENT),
    ]

    def names(self, *args):
        r = self.sandbox("tavrin-query").run(*args, "-format", "json", "username")
        self.assertEqual(r.rc, 0, r)
        return [json.loads(line)["username"] for line in r.out.splitlines()]

    def test_holders_equal_the_servers_listings(self):
        for name, (role,), client in self.CASES:
            with self.subTest(name):
                want = realm.role_holders(API, realm.REALM, role, client)
                self.assertTrue(want)
                self.assertEqual(self.names("-role", role, *(("-client", client) if client else ())), want)
        self.assertEqual(self.names("-role", "auditor"), ["alice"])
        self.assertEqual(len(self.names("-role", "team-lead")), realm.CROWD_COUNT - 1 + 3)
        self.assertEqual(self.names("-role", "reader", "-client", realm.ROLE_CLIENT), ["alice", "bob"])
        self.assertEqual(self.names("-role", "auditor", "-include-disabled"), ["alice", "dave"])

    def test_nobody_and_nothing(self):
        cases = [
            (("-role", "former"), "no enabled user holds the realm role former directly or through a group in "
             "realm demo (1 disabled user)"),
            (("-role", "Auditor"), "no realm role Auditor in realm demo"),
            (("-role", "reader"), "no realm role reader in realm demo"),
            # The server's filter by clientId leaves no client at all.
            (("-role", "reader", "-client", "nosuch"), "no client nosuch in realm demo; -client takes the "
             "client's clientId; without the role view-clients %s finds no client at all"
             % ("the service account of client " + realm.MASTER_BOT if CLIENT_LOGIN else "the admin user")),
            (("-role", "nosuch", "-client", realm.ROLE_CLIENT), "no role nosuch in client ledger of realm demo"),
        ]
        box = self.sandbox("tavrin-query")
        for args, cause in cases:
            with self.subTest(args=args):
                r = box.run(*args, "email")
                self.assertEqual((r.rc, r.out, r.cause()), (3, "", cause), r)
                self.assertNoSecrets(r)

    def test_roles_equal_the_effective_mappings(self):
        users = ["alice", "bob", "plain", "erin"]
        r = self.sandbox("tavrin-query").run("-user", ",".join(users), "-format", "json", "roles")
        self.assertEqual(r.rc, 0, r)
        lines = [json.loads(line) for line in r.out.splitlines()]
        self.assertEqual([line["username"] for line in lines], users)
        for line in lines:
            want = realm.effective_roles(API, realm.REALM, line["id"])
            got = [(("%s/%s" % (role["client"], role["name"])) if "client" in role else role["name"], role["id"])
                   for role in line["roles"]]
            self.assertEqual(got, want, line["username"])
        texts = {line["username"]: [role["name"] for role in line["roles"] if "client" not in role] for line in lines}
        # Through composites (super and the client's writer hold auditor) and through groups.
        self.assertIn("auditor", texts["plain"])
        self.assertIn("auditor", texts["bob"])
        self.assertIn("team-lead", texts["erin"])
        r = self.sandbox("tavrin-query").run("-user", "bob", "roles")
        want = "".join("roles:%s,id=%s\n" % role for role in realm.effective_roles(API, realm.REALM, IDS["bob"]))
        self.assertEqual((r.rc, r.out), (0, "result for bob:\n" + want), r)

    def test_csv_read_back_equals_the_server(self):
        import csv
        import io
        items = ["email", "roles", "groups", "enabled"]
        r = self.sandbox("tavrin-query").run("-role", "reader", "-client", realm.ROLE_CLIENT, "-include-disabled",
                                             "-format", "csv", *items)
        self.assertEqual(r.rc, 0, r)
        rows = list(csv.reader(io.StringIO(r.out, newline="")))
        self.assertEqual(rows[0], ["username"] + items)
        self.assertEqual([row[0] for row in rows[1:]], realm.role_holders(API, realm.REALM, "reader", realm.ROLE_CLIENT))
        for row in rows[1:]:
            user = realm.search(API, realm.REALM, row[0])[0]
            groups = API.get("/admin/realms/%s/users/%s/groups" % (realm.REALM, user["id"]))
            # No role or path of the suite holds "|", "\\" or a character a spreadsheet would take for a formula.
            self.assertEqual(row[1:], [user["email"],
                                       "|".join(t for t, _ in realm.effective_roles(API, realm.REALM, user["id"])),
                                       "|".join(g["path"] for g in groups),
                                       "true" if user["enabled"] else "false"], row[0])


class Https(ServerCase):
    """The server's HTTPS port, with a certificate from the test CA of scripts/keycloak."""

    def private_trust(self):
        """Runs the tool with the test CA as the only trusted one, in a private mount namespace."""
        if os.geteuid() != 0:
            self.fail("trusting the test CA needs root for a private mount namespace")
        certs = tempfile.mkdtemp(prefix="tavrin-kc-certs-")
        self.addCleanup(subprocess.run, ["rm", "-rf", certs])
        with open(CA) as f:
            pem = f.read()
        with open(os.path.join(certs, "ca-certificates.crt"), "w") as f:
            f.write(pem)
        digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", CA], check=True,
                                capture_output=True, text=True).stdout.strip()
        os.symlink("ca-certificates.crt", os.path.join(certs, digest + ".0"))
        return ["unshare", "-m", "--propagation", "private", "sh", "-c",
                'mount --bind "$0" /etc/ssl/certs && exec "$@"', certs]

    def test_trusted_certificate(self):
        out, rc = realm.expected_report(API, realm.REALM, ["alice"], ["email", "groups"])
        r = self.sandbox("tavrin-query", endpoint=HTTPS_URL).run("-user", "alice", "email", "groups",
                                                                  wrapper=self.private_trust())
        self.assertEqual((r.rc, r.out), (rc, out), r)

    def test_untrusted_certificate(self):
        r = self.sandbox("tavrin-query", endpoint=HTTPS_URL).run("-user", "alice", "email")
        self.assertEqual((r.rc, r.out), (2, AUTH_FAILED), r)
        self.assertLogHas(r, ["Login failed, check the connection, client.Do()", "Error by receiving auth data"])


# Fields of the user representation a merge must leave alone unless the input sets them.
KEPT = ["id", "createdTimestamp", "enabled", "totp", "emailVerified", "federationLink",
        "requiredActions", "disableableCredentialTypes", "notBefore"]
NAMES = ["username", "firstName", "lastName", "email"]


def stored_values(value):
    """What the server keeps of an attribute value the tool sends."""
    values = value if isinstance(value, list) else [value]
    return [realm.value_as_text(v) for v in values if realm.value_as_text(v) != ""]


def input_value(change, key):
    """The input's value for a key: matched exactly, else without regard to letter case."""
    if key in change:
        return change[key]
    return next((v for k, v in change.items() if k.lower() == key.lower()), None)


def expected_after(before, change):
    """The user as it should read back after a merge of change."""
    after = copy.deepcopy(before)
    if not isinstance(change, dict):
        return after
    for key in NAMES:
        value = input_value(change, key)
        if isinstance(value, str) and value:
            # The server stores user names and e-mail addresses in lower case.
            after[key] = value.lower() if key in ("username", "email") else value
    attributes = dict(after.get("attributes") or {})
    for name, value in (input_value(change, "attributes") or {}).items():
        kept = stored_values(value)
        if kept:
            attributes[name] = kept
        else:
            attributes.pop(name, None)
    after["attributes"] = attributes
    return after


class MergeCase(ServerCase):
    def seed_user(self, realm_name, username, **fields):
        user = realm.person(username, fields.pop("first", "First"), fields.pop("last", "Last"),
                            fields.pop("email", username + "@example.org"), **fields)
        return realm.create_user(API, realm_name, user)

    def read(self, realm_name, user_id):
        user = API.get("/admin/realms/%s/users/%s" % (realm_name, user_id))
        user.pop("access", None)
        user.setdefault("attributes", {})
        return user

    def snapshot(self, realm_name, user_id):
        base = "/admin/realms/%s/users/%s" % (realm_name, user_id)
        return {"user": self.read(realm_name, user_id),
                "credentials": API.get(base + "/credentials"),
                "groups": API.get(base + "/groups")}

    def merge(self, box, username, content):
        box.write("input.json", content if isinstance(content, str) else json.dumps(content))
        return box.run("-user", username, "-filename", "input.json")

    def check_untouched(self, realm_name, user_id, before, expected, password):
        now = self.snapshot(realm_name, user_id)
        self.assertEqual(now["user"], expected)
        self.assertEqual(now["credentials"], before["credentials"])
        self.assertEqual(now["groups"], before["groups"])
        if password:
            status, body = API.login(now["user"]["username"], password, realm=realm_name)
            self.assertEqual(status, 200, body)


class Merge(MergeCase):
    CASES = [
        # name, seeded user (extra fields), input, exit status, standard output
        ("names", {}, {"firstName": "Renée", "lastName": "O'Brien-Smith"}, 0, ""),
        # The realm's default refuses changes of user names.
        ("user name", {}, {"username": "Renamed-By-Merge"}, 1,
         "Error: status code is 400 \nError by sending data\n"),
        ("e-mail", {}, {"email": "New.Address@Example.org"}, 0, ""),
        ("text and list attributes", {"attributes": {"department": ["sales"], "keep": ["k1", "k2"]}},
         {"attributes": {"department": "research", "phone": ["+44 1", "+44 2"]}}, 0, ""),
        ("empty input fields change nothing", {"attributes": {"keep": ["k"]}},
         {"firstName": "", "email": "", "attributes": {}}, 0, ""),
        ("a record over 8 KiB", {"attributes": realm.big_attributes()},
         {"attributes": {"note07": "changed"}, "lastName": "Bigger"}, 0, ""),
        # Read in pages that grow and are given back, and sent a piece at a time.
        ("a record over 300 KiB", {"attributes": realm.big_attributes(1300)},
         {"attributes": {"note1207": "changed", "added": ["a", "b"]}}, 0, ""),
        ("a user without attributes", {}, {"attributes": {"department": "new"}}, 0, ""),
        ("required actions stay", {"requiredActions": ["CONFIGURE_TOTP"]}, {"firstName": "Actions"}, 0, ""),
        ("a file that is not JSON", {"attributes": {"keep": ["k"]}}, "{not json", 1,
         "Cant prepare data from a JSON file, check the file\n"),
        ("keys in other letter case", {}, {"FirstName": "Cased", "ATTRIBUTES": {"team": "blue"}}, 0, ""),
        ("an e-mail another user has", {}, {"email": "alice@example.org"}, 1,
         "Error: status code is 409 \nError by sending data\n"),
    ]

    def test_merges(self):
        box = self.sandbox("tavrin-merge")
        for i, (name, extra, change, rc, out) in enumerate(self.CASES):
            with self.subTest(name):
                username = "merge%02d" % i
                user_id = self.seed_user(realm.REALM, username, **copy.deepcopy(extra))
                before = self.snapshot(realm.REALM, user_id)
                r = self.merge(box, username, change)
                self.assertEqual((r.rc, r.out), (rc, out), r)
                expected = expected_after(before["user"], change) if rc == 0 else before["user"]
                login = None if extra.get("requiredActions") else realm.password_of(username)
                self.check_untouched(realm.REALM, user_id, before, expected, login)
                self.assertNoSecrets(r)

    def test_user_name_where_the_realm_allows_changes(self):
        API.put("/admin/realms/" + realm.REALM, {"editUsernameAllowed": True})
        self.addCleanup(API.put, "/admin/realms/" + realm.REALM, {"editUsernameAllowed": False})
        user_id = self.seed_user(realm.REALM, "rename1")
        before = self.snapshot(realm.REALM, user_id)
        change = {"username": "Renamed-By-Merge"}
        r = self.merge(self.sandbox("tavrin-merge"), "rename1", change)
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.check_untouched(realm.REALM, user_id, before, expected_after(before["user"], change),
                             realm.password_of("rename1"))

    def test_unknown_user(self):
        r = self.merge(self.sandbox("tavrin-merge"), "nobody", {"firstName": "X"})
        self.assertEqual((r.rc, r.out), (1, ""), r)
        self.assertLogHas(r, ["Error while reading body", "Error by receiving user data"])


class LockedRealmCase(ServerCase):
    """A realm whose user profile declares one attribute and leaves the others unmanaged."""

    def setUp(self):
        self.box = self.sandbox("tavrin-merge", realm_name=realm.LOCKED)
        if realm.user_profile(API, realm.LOCKED) is None:
            self.skipTest("this server has no user profile")

    def user(self, username, attributes):
        # Stored while the policy is on, then hidden from the tools by turning it off.
        realm.set_unmanaged_policy(API, realm.LOCKED, "ENABLED")
        self.addCleanup(realm.set_unmanaged_policy, API, realm.LOCKED, None)
        user_id = realm.create_user(API, realm.LOCKED, realm.person(username, "U", "M", username + "@example.org",
                                                                    attributes))
        realm.set_unmanaged_policy(API, realm.LOCKED, None)
        return user_id

    def run_merge(self, username, change):
        self.box.write("input.json", json.dumps(change))
        return self.box.run("-user", username, "-filename", "input.json")

    def all_attributes(self, user_id):
        realm.set_unmanaged_policy(API, realm.LOCKED, "ENABLED")
        try:
            return API.get("/admin/realms/%s/users/%s" % (realm.LOCKED, user_id)).get("attributes", {})
        finally:
            realm.set_unmanaged_policy(API, realm.LOCKED, None)


class UnmanagedAttributes(LockedRealmCase):
    def test_declared_attribute_is_stored_and_hidden_ones_survive(self):
        user_id = self.user("hidden1", {realm.DECLARED: ["sales"], "hidden": ["h1", "h2"]})
        shown = API.get("/admin/realms/%s/users/%s" % (realm.LOCKED, user_id)).get("attributes", {})
        self.assertEqual(shown, {realm.DECLARED: ["sales"]})
        r = self.run_merge("hidden1", {"attributes": {realm.DECLARED: "research"}})
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.assertEqual(self.all_attributes(user_id), {realm.DECLARED: ["research"], "hidden": ["h1", "h2"]})

    def test_undeclared_attribute_with_the_policy_off(self):
        user_id = self.user("hidden2", {"hidden": ["h"]})
        r = self.run_merge("hidden2", {"firstName": "Changed", "attributes": {"undeclared": "x"}})
        self.assertEqual((r.rc, r.out), (1, UNMANAGED % "undeclared"), r)
        self.assertLogHas(r, [UNMANAGED.strip() % "undeclared"])
        # The 204 applied what the server could store; the undeclared value is gone.
        self.assertEqual(self.all_attributes(user_id), {"hidden": ["h"]})
        user = API.get("/admin/realms/%s/users/%s" % (realm.LOCKED, user_id))
        self.assertEqual(user["firstName"], "Changed")

    def test_undeclared_attribute_with_the_policy_on(self):
        user_id = self.user("hidden3", {"hidden": ["h"]})
        realm.set_unmanaged_policy(API, realm.LOCKED, "ENABLED")
        r = self.run_merge("hidden3", {"attributes": {"undeclared": ["x", "y"]}})
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.assertEqual(self.all_attributes(user_id), {"hidden": ["h"], "undeclared": ["x", "y"]})


def json_value(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def expected_plan(before, change):
    """The lines a dry run prints for change, from the user as the server shows it."""
    after = expected_after(before, change)
    lines = []
    for key in NAMES:
        value = input_value(change, key)
        if not (isinstance(value, str) and value) or before.get(key) == after.get(key):
            continue
        lines.append("%s: %s -> %s" % (key, json_value(before[key]) if before.get(key) else "(none)",
                                       json_value(value)))
    for name in sorted(input_value(change, "attributes") or {}, key=lambda k: k.encode()):
        was, will = before["attributes"].get(name), after["attributes"].get(name)
        if was != will:
            lines.append("attributes.%s: %s -> %s" % (name, json_value(was) if was else "(none)",
                                                     json_value(will) if will else "(none)"))
    return "".join(line + "\n" for line in lines)


class DryRun(MergeCase):
    """-dry-run prints what the update would change, computed here from the server's own record,
    and the record stays as it was."""

    CASES = [
        ("names, e-mail and attributes", {"attributes": {"department": ["sales"], "keep": ["k"]}},
         {"firstName": "Renée", "email": "New.Address@Example.org",
          "attributes": {"department": "research", "phone": ["+44 20 7946 0001"], "keep": ["k"]}}),
        ("what the server has already", {"attributes": {"department": ["sales"]}},
         {"firstName": "First", "email": "DRY01@example.org", "attributes": {"department": ["sales", ""]}}),
        ("an attribute removed", {"attributes": {"department": ["sales"], "floor": ["3"]}},
         {"attributes": {"floor": ""}}),
    ]

    def test_plans(self):
        box = self.sandbox("tavrin-merge")
        for i, (name, extra, change) in enumerate(self.CASES):
            with self.subTest(name):
                username = "dry%02d" % i
                user_id = self.seed_user(realm.REALM, username, **copy.deepcopy(extra))
                before = self.snapshot(realm.REALM, user_id)
                box.write("input.json", json.dumps(change))
                r = box.run("-user", username, "-filename", "input.json", "-dry-run")
                self.assertEqual((r.rc, r.out), (0, expected_plan(before["user"], change)), r)
                entry = r.log_messages()[-1]
                self.assertTrue(entry.startswith("Dry run for user %s (ID %s), nothing sent: the update would "
                                                 "change " % (username, user_id)), entry)
                self.check_untouched(realm.REALM, user_id, before, before["user"], realm.password_of(username))
                self.assertNoSecrets(r)


class DryRunProfile(LockedRealmCase):
    """What the realm's user profile would not store is marked, and the run ends as the update would."""

    NOT_STORED = "  (not stored: undeclared, the realm's unmanaged attribute policy %s)"

    def test_policies(self):
        # Under ADMIN_VIEW, 24.0.5 stores what an administrator sends; 26.7.3 drops it.
        view_stores = realm.major(VERSION) <= 24
        cases = [(None, self.NOT_STORED % "is off", 1),
                 ("ADMIN_VIEW", "" if view_stores else self.NOT_STORED % "lets administrators only view them",
                  0 if view_stores else 1),
                 ("ADMIN_EDIT", "", 0),
                 ("ENABLED", "", 0)]
        change = {"lastName": "Changed", "attributes": {realm.DECLARED: "research", "badge": "B-7"}}
        for i, (policy, mark, rc) in enumerate(cases):
            with self.subTest(policy=policy):
                username = "dryprofile%d" % i
                user_id = self.user(username, {realm.DECLARED: ["sales"]})
                realm.set_unmanaged_policy(API, realm.LOCKED, policy)
                r = self.run_merge_dry(username, change)
                out = ('lastName: "M" -> "Changed"\nattributes.badge: (none) -> ["B-7"]%s\n'
                       'attributes.%s: ["sales"] -> ["research"]\n' % (mark, realm.DECLARED))
                self.assertEqual((r.rc, r.out), (rc, out), r)
                self.assertEqual(self.all_attributes(user_id), {realm.DECLARED: ["sales"]})
                # The update itself ends as the dry run foretold.
                realm.set_unmanaged_policy(API, realm.LOCKED, policy)
                real = self.run_merge(username, change)
                self.assertEqual(real.rc, rc, real)
                self.assertEqual("badge" in self.all_attributes(user_id), rc == 0)

    def run_merge_dry(self, username, change):
        self.box.write("input.json", json.dumps(change))
        return self.box.run("-user", username, "-filename", "input.json", "-dry-run")


class Batch(MergeCase):
    """-batch: one login for many users, each line merged and read back as a single run would."""

    def test_a_batch(self):
        names = ["batch%02d" % i for i in range(4)]
        ids = {n: self.seed_user(realm.REALM, n, attributes={"department": ["sales"]}) for n in names}
        befores = {n: self.snapshot(realm.REALM, ids[n]) for n in names}
        lines = [
            {"user": "batch00", "merge": {"firstName": "Bea", "attributes": {"department": "research"}}},
            {"user": "batch01", "merge": {}},
            {"user": "nobody-here", "merge": {"firstName": "X"}},
            "not json",
            {"user": "batch02", "merge": {"email": "alice@example.org"}},
            {"user": "BATCH03", "merge": {"lastName": "Upper", "attributes": {"phone": ["1", "2"]}}},
        ]
        text = "".join((l if isinstance(l, str) else json.dumps(l)) + "\n" for l in lines)
        r = self.sandbox("tavrin-merge").run("-batch", "/dev/stdin", input=text)
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out, "line 4: not a JSON object with user and merge\n"
                                "line 5 (batch02): Error: status code is 409 \n"
                                "line 5 (batch02): Error by sending data\n", r)
        self.assertEqual(r.err.splitlines()[-1], "6 lines: 2 updated, 3 failed, 1 unchanged", r)
        self.assertLogHas(r, ["line 1 (batch00): Updated user batch00 (ID %s): fields firstName; attributes "
                              "department" % ids["batch00"],
                              "line 6 (BATCH03): Updated user BATCH03 (ID %s): fields lastName; attributes "
                              "phone" % ids["batch03"]])
        for name, change in (("batch00", lines[0]["merge"]), ("batch01", {}), ("batch02", {}),
                             ("batch03", lines[5]["merge"])):
            before = befores[name]
            self.check_untouched(realm.REALM, ids[name], before, expected_after(before["user"], change),
                                 realm.password_of(name))
        self.assertNoSecrets(r)

    def test_a_dry_run_batch_changes_nothing(self):
        ids = {n: self.seed_user(realm.REALM, n) for n in ("drybatch0", "drybatch1")}
        befores = {n: self.snapshot(realm.REALM, i) for n, i in ids.items()}
        lines = [{"user": "drybatch0", "merge": {"firstName": "Changed"}},
                 {"user": "drybatch1", "merge": {"attributes": {"department": "research"}}}]
        text = "".join(json.dumps(l) + "\n" for l in lines)
        r = self.sandbox("tavrin-merge").run("-batch", "/dev/stdin", "-dry-run", input=text)
        self.assertEqual((r.rc, r.out), (0, 'line 1 (drybatch0): firstName: "First" -> "Changed"\n'
                                            'line 2 (drybatch1): attributes.department: (none) -> ["research"]\n'), r)
        for name, user_id in ids.items():
            self.check_untouched(realm.REALM, user_id, befores[name], befores[name]["user"], realm.password_of(name))


    def test_a_key_in_another_letter_case_changes_nobody(self):
        # Other JSON readers take the line as casebatch0's, a key match without regard to case as casebatch1's.
        ids = {n: self.seed_user(realm.REALM, n) for n in ("casebatch0", "casebatch1")}
        befores = {n: self.snapshot(realm.REALM, i) for n, i in ids.items()}
        text = '{"user": "casebatch0", "merge": {"lastName": "Changed"}, "USER": "casebatch1"}\n'
        r = self.sandbox("tavrin-merge").run("-batch", "/dev/stdin", input=text)
        self.assertEqual((r.rc, r.out), (1, "line 1: not a JSON object with user and merge\n"), r)
        self.assertEqual(r.err.splitlines(), ["tavrin-merge: line 1: the key USER is neither user nor merge",
                                              "1 line: 0 updated, 1 failed, 0 unchanged"], r)
        for name, user_id in ids.items():
            self.check_untouched(realm.REALM, user_id, befores[name], befores[name]["user"], realm.password_of(name))


class TrailingSlash(MergeCase):
    """An endpoint written with a trailing "/" reaches the same admin paths."""

    def test_query_and_merge(self):
        endpoint = URL.rstrip("/") + "/"
        out, rc = realm.expected_report(API, realm.REALM, ["alice"], ["email", "groups"])
        r = self.sandbox("tavrin-query", endpoint=endpoint).run("-user", "alice", "email", "groups")
        self.assertEqual((r.rc, r.out), (rc, out), r)
        user_id = self.seed_user(realm.REALM, "slash1")
        before = self.snapshot(realm.REALM, user_id)
        change = {"lastName": "Slashed", "attributes": {"department": "research"}}
        r = self.merge(self.sandbox("tavrin-merge", endpoint=endpoint), "slash1", change)
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.check_untouched(realm.REALM, user_id, before, expected_after(before["user"], change),
                             realm.password_of("slash1"))


class EmailVerification(MergeCase):
    def test_changed_email_keeps_the_flag_as_sent(self):
        user_id = self.seed_user(realm.REALM, "verified1")
        before = self.snapshot(realm.REALM, user_id)
        self.assertTrue(before["user"]["emailVerified"])
        r = self.merge(self.sandbox("tavrin-merge"), "verified1", {"email": "unverified@example.org"})
        self.assertEqual((r.rc, r.out), (0, ""), r)
        after = self.read(realm.REALM, user_id)
        # The server keeps the new, never verified address marked as verified.
        self.assertEqual((after["email"], after["emailVerified"]), ("unverified@example.org", True))


class UserFields(MergeCase):
    """The user's flags and required actions, set by options of their own and read back through
    the server's API; a disabled user is found only with -enable or -include-disabled."""

    def run_fields(self, box, username, *options):
        return box.run("-user", username, *options)

    def test_disable_find_enable(self):
        box = self.sandbox("tavrin-merge")
        user_id = self.seed_user(realm.REALM, "fields1")
        before = self.read(realm.REALM, user_id)
        r = self.run_fields(box, "fields1", "-disable", "-dry-run")
        self.assertEqual((r.rc, r.out), (0, "enabled: true -> false\n"), r)
        self.assertEqual(self.read(realm.REALM, user_id), before)
        r = self.run_fields(box, "fields1", "-disable")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        self.assertLogHas(r, ["Disabled user fields1 (ID %s)" % user_id])
        self.assertFalse(self.read(realm.REALM, user_id)["enabled"])
        status, body = API.login("fields1", realm.password_of("fields1"), realm=realm.REALM)
        self.assertEqual(status, 400, body)
        # A disabled user is set aside unless a switch asks for it.
        r = self.run_fields(box, "fields1", "-email-verified", "false")
        self.assertEqual((r.rc, r.out), (1, ""), r)
        self.assertTrue(self.read(realm.REALM, user_id)["emailVerified"])
        r = self.run_fields(box, "fields1", "-include-disabled", "-email-verified", "false")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        after = self.read(realm.REALM, user_id)
        self.assertEqual((after["enabled"], after["emailVerified"]), (False, False))
        r = self.run_fields(box, "fields1", "-enable")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        self.assertLogHas(r, ["Enabled user fields1 (ID %s)" % user_id])
        after = self.read(realm.REALM, user_id)
        self.assertEqual(after, dict(before, emailVerified=False))
        status, body = API.login("fields1", realm.password_of("fields1"), realm=realm.REALM)
        self.assertEqual(status, 200, body)
        self.assertNoSecrets(r)

    def test_required_actions(self):
        box = self.sandbox("tavrin-merge")
        user_id = self.seed_user(realm.REALM, "fields2")
        r = self.run_fields(box, "fields2", "-required-actions", "UPDATE_PASSWORD", "-dry-run")
        self.assertEqual((r.rc, r.out), (0, 'requiredActions: [] -> ["UPDATE_PASSWORD"]\n'), r)
        self.assertEqual(self.read(realm.REALM, user_id)["requiredActions"], [])
        r = self.run_fields(box, "fields2", "-required-actions", "VERIFY_EMAIL,UPDATE_PASSWORD")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        self.assertEqual(sorted(self.read(realm.REALM, user_id)["requiredActions"]),
                         ["UPDATE_PASSWORD", "VERIFY_EMAIL"])
        status, body = API.login("fields2", realm.password_of("fields2"), realm=realm.REALM)
        self.assertEqual(status, 400, body)
        # The same set in the server's own order is no change.
        r = self.run_fields(box, "fields2", "-required-actions", "UPDATE_PASSWORD,VERIFY_EMAIL", "-dry-run")
        self.assertEqual((r.rc, r.out), (0, ""), r)
        r = self.run_fields(box, "fields2", "-required-actions", "")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        self.assertEqual(self.read(realm.REALM, user_id)["requiredActions"], [])
        status, body = API.login("fields2", realm.password_of("fields2"), realm=realm.REALM)
        self.assertEqual(status, 200, body)

    def test_batch_keys(self):
        box = self.sandbox("tavrin-merge")
        first = self.seed_user(realm.REALM, "fields4")
        second = self.seed_user(realm.REALM, "fields5", enabled=False)
        box.write("batch.jsonl", json.dumps({"user": "fields4", "enabled": False,
                                             "requiredActions": ["UPDATE_PASSWORD"]}) + "\n" +
                  json.dumps({"user": "fields5", "includeDisabled": True, "emailVerified": False,
                              "merge": {"lastName": "Batch"}}) + "\n")
        r = box.run("-batch", "batch.jsonl")
        self.assertEqual((r.rc, r.out, r.err), (0, "", "2 lines: 2 updated, 0 failed, 0 unchanged\n"), r)
        one, two = self.read(realm.REALM, first), self.read(realm.REALM, second)
        self.assertEqual((one["enabled"], one["requiredActions"]), (False, ["UPDATE_PASSWORD"]))
        self.assertEqual((two["enabled"], two["emailVerified"], two["lastName"]), (False, False, "Batch"))

    def test_an_action_the_server_does_not_know(self):
        box = self.sandbox("tavrin-merge")
        user_id = self.seed_user(realm.REALM, "fields3")
        r = self.run_fields(box, "fields3", "-required-actions", "UPDATE_PASSWORD,NO_SUCH_ACTION")
        # The server answers 204 and keeps only the actions the realm has: the read-back tells.
        self.assertEqual((r.rc, r.out), (1, "Error: the server did not store requiredActions; the server "
                                            "keeps only the required actions the realm has enabled (in the "
                                            "admin console under Authentication > Required actions)\n"), r)
        self.assertEqual(self.read(realm.REALM, user_id)["requiredActions"], ["UPDATE_PASSWORD"])


class UnicodeEmail(MergeCase):
    """The server lowers an e-mail address beyond ASCII: the read-back and a dry run of the same
    input take what it stored for the address sent."""

    ADDRESSES = ["\u00c9lise@Example.org", "STRASSE@x.org", "Stra\u00dfe@x.org", "\u0130@x.org",
                 "\u039f\u0394\u039f\u03a3@x.org"]

    def test_merged_and_read_back(self):
        box = self.sandbox("tavrin-merge")
        for i, address in enumerate(self.ADDRESSES):
            with self.subTest(address):
                username = "unicode%02d" % i
                user_id = self.seed_user(realm.REALM, username)
                change = {"email": address}
                r = self.merge(box, username, change)
                self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
                # Full lower-casing of no particular language: the sharp s stays, the dotted
                # capital I gains a combining dot, a sigma ending a word is the final sigma.
                self.assertEqual(self.read(realm.REALM, user_id)["email"], address.lower())
                r = box.run("-user", username, "-filename", "input.json", "-dry-run")
                self.assertEqual((r.rc, r.out), (0, ""), r)


class SealCheck(ServerCase):
    """tavrin-seal -check against a set-up that works and against each way of breaking one."""

    FILES = 7
    TRUST = ("(fix: make this machine trust the CA \"CN = tavrin keycloak test CA\", which issued the "
             "server's certificate: put its certificate into /usr/local/share/ca-certificates/ as a .crt "
             "file and run update-ca-certificates)")

    def good(self, endpoint, realm_name=realm.REALM, username="admin", policy="ENABLED"):
        conf = "./etc/tavrin/tavrin-client.conf"
        lines = ["ok: endpoint %s (line 1 of %s)" % (endpoint, conf),
                 "ok: realm %s (line 2 of %s)" % (realm_name, conf),
                 "ok: logged in to %s as %s (master realm, client admin-cli)" % (endpoint, username),
                 "ok: realm %s exists and %s holds admin roles in it" % (realm_name, username),
                 "ok: %s may search users in realm %s" % (username, realm_name),
                 "ok: %s may read groups in realm %s" % (username, realm_name),
                 "ok: %s may update users in realm %s" % (username, realm_name)]
        if policy:
            lines.append("ok: the unmanaged attribute policy of realm %s is %s: tavrin-merge stores "
                         "undeclared attributes" % (realm_name, policy))
        else:
            lines.append("problem: the unmanaged attribute policy of realm %s is off: undeclared attributes "
                         "will not be stored by tavrin-merge (fix: declare the attributes in the realm's user "
                         "profile, or set Realm settings > General > Unmanaged Attributes to Enabled or Only "
                         "administrators can write)" % realm_name)
        return lines

    def check(self, box, *args, env=None):
        box.tool = "tavrin-seal"
        os.chmod(box.path("etc/omber"), 0o700)
        r = box.run("-check", *args, env=env)
        self.assertNoSecrets(r)
        self.assertEqual(r.err, "", r)
        lines = r.out.splitlines()
        self.assertEqual([line for line in lines[:self.FILES] if not line.startswith("ok: ")], [], r)
        return r, lines[self.FILES:]

    def test_set_ups(self):
        newest = tuple(int(p) for p in VERSION.split(".")[:2]) >= (26, 6)
        refused = "400" if newest else "401"
        conf = "./etc/tavrin/tavrin-client.conf"
        slashes = URL.rstrip("/") + "//"
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            dead = "http://127.0.0.1:%d" % s.getsockname()[1]
        cases = [
            # name, sandbox settings, -check arguments, environment, (line number, start, end) that differ,
            # the last line expected
            ("set up right", {}, [], None, [], None),
            ("one trailing slash", {"endpoint": URL.rstrip("/") + "/"}, [], None, [], None),
            ("wrong password", {"password": "not the password"}, [], None,
             [(2, "problem: login failed: status %s (invalid_grant: Invalid user credentials)" % refused,
               "(fix: seal the password again: tavrin-seal -user admin -force)")], 2),
            ("endpoint typo", {"endpoint": URL.rstrip("/") + "/auht"}, [], None,
             [(2, "problem: login failed: status 404 (Unable to find matching target resource method",
               "(fix: the server has no token endpoint there: correct the path of the endpoint in line 1 of "
               "%s (a server published under a sub-path such as /auth needs it, others must not have it))"
               % conf)], 2),
            # 26.7.3 refuses a token path with an empty segment; 24.0.5 serves it.
            ("two trailing slashes", {"endpoint": slashes}, [], None,
             [(2, "problem: login failed: status 400 (missingNormalization: Request path not normalized)",
               "(fix: remove the trailing \"/\" from the endpoint in line 1 of %s)" % conf)]
             if realm.major(VERSION) >= 26 else [], 2 if realm.major(VERSION) >= 26 else None),
            ("untrusted certificate", {"endpoint": HTTPS_URL}, [], None,
             [(2, "problem: login failed: SSL certificate problem: unable to get local issuer certificate",
               self.TRUST)], 2),
            ("dead proxy", {}, [], {"http_proxy": dead},
             [(2, "problem: login failed: Failed to connect to 127.0.0.1 port",
               "(fix: the request went through the proxy %s from http_proxy in the environment: start that "
               "proxy, correct the variable, or name the server's host in no_proxy)" % dead)], 2),
            ("no admin role", {"username": "norights", "password": realm.password_of("norights")}, [], None,
             [(3, "problem: norights holds no admin role in realm demo: realm read failed: status 403 (",
               "(fix: in the master realm, give norights the roles view-users and manage-users of the client "
               "demo-realm)")], 3),
            ("may only view users", {"username": "viewonly", "password": realm.password_of("viewonly")}, [],
             None, [(6, "problem: viewonly may not update users in realm demo",
                     "(fix: in the master realm, give viewonly the role manage-users of the client "
                     "demo-realm)")], None),
            ("unmanaged attribute policy off", {"realm_name": realm.LOCKED}, [], None, [], None),
            ("the realm by -realm", {}, ["-realm", realm.LOCKED], None, [], None),
            ("a realm that does not exist", {}, ["-realm", "nosuch"], None,
             [(1, "ok: realm nosuch (from -realm; without it the tools use demo)", ""),
              (3, "problem: realm nosuch does not exist on the server: realm read failed: status 404 "
                  "(Realm not found.", "(fix: give -realm the name of a realm of the server)")], 3),
        ]
        for name, settings, args, env, changes, last in cases:
            with self.subTest(name):
                endpoint = settings.get("endpoint", URL.rstrip("/"))
                realm_name = settings.get("realm_name", realm.REALM)
                box = self.sandbox("tavrin-seal", endpoint=endpoint, realm_name=realm_name,
                                   username=settings.get("username", "admin"), password=settings.get("password"))
                r, lines = self.check(box, *args, env=env)
                checked = args[1] if args[:1] == ["-realm"] else realm_name
                want = self.good(endpoint, checked, settings.get("username", "admin"),
                                 None if checked == realm.LOCKED else "ENABLED")
                if args[:1] == ["-realm"]:
                    want[1] = "ok: realm %s (from -realm; without it the tools use demo)" % checked
                if last is not None:
                    want = want[:last + 1]
                self.assertEqual(len(lines), len(want), r)
                for i, start, end in changes:
                    self.assertTrue(lines[i].startswith(start) and lines[i].endswith(end), (lines[i], start, end))
                    want[i] = lines[i]
                self.assertEqual(lines, want, r)
                self.assertEqual(r.rc, 0 if all(line.startswith("ok: ") for line in lines) else 1, r)


if __name__ == "__main__":
    unittest.main()


class Sessions(MergeCase):
    """Every run that logged in ends its session on the server, whatever its outcome."""

    def test_no_run_leaves_a_session(self):
        user_id = self.seed_user(realm.REALM, "sessionuser")
        rows = [
            ("a report", "tavrin-query", ("-user", "alice,bob", "email", "groups"), 0),
            ("a report over HTTPS", "tavrin-query", ("-user", "alice", "email"), 0),
            ("a failed lookup", "tavrin-query", ("-user", "nobody", "email"), 3),
            ("a merge", "tavrin-merge", ("-user", "sessionuser", "-filename", "input.json"), 0),
            ("a merge without its input", "tavrin-merge", ("-user", "sessionuser", "-filename", "no.json"), 1),
        ]
        for name, tool, args, rc in rows:
            with self.subTest(name):
                box = self.sandbox(tool, endpoint=HTTPS_URL if "HTTPS" in name else URL)
                box.write("input.json", json.dumps({"lastName": "Ended"}))
                before, count_before = realm.admin_cli_sessions(API), realm.admin_cli_session_count(API)
                # The service account that stands in for the admin, when it does.
                bot_before = realm.client_session_count(API, "master", realm.MASTER_BOT)
                wrapper = Https.private_trust(self) if "HTTPS" in name else ()
                r = box.run(*args, wrapper=wrapper)
                after, count_after = realm.admin_cli_sessions(API), realm.admin_cli_session_count(API)
                self.assertEqual(realm.client_session_count(API, "master", realm.MASTER_BOT), bot_before)
                sys.stderr.write("\n%s %s: admin-cli sessions %d before, %d after\n"
                                 % (VERSION, name, count_before, count_after))
                self.assertEqual(r.rc, rc, r)
                self.assertNotIn("Warning: logout", r.err)
                self.assertEqual(after - before, set())
                self.assertLessEqual(count_after, count_before)
                self.assertNoSecrets(r)
        self.assertEqual(self.read(realm.REALM, user_id)["lastName"], "Ended")

    def test_a_login_without_logout_is_counted(self):
        # The count above sees a session that was not ended.
        before = realm.admin_cli_sessions(API)
        status, body = API.login()
        self.assertEqual(status, 200, body)
        opened = realm.admin_cli_sessions(API) - before
        self.assertEqual(opened, {body["session_state"]})
        self.assertEqual(API.logout(body["refresh_token"]), 204)
        self.assertEqual(realm.admin_cli_sessions(API) - before, set())


class RelayedCase(MergeCase):
    """Access tokens of 5 s in one realm, and a relay that holds every request 0.4 s, so that
    a run of a few users outlives its first token."""

    LIFESPAN = 5
    NAMES = ["alice", "bob", "plain", "carol.mixed", "alice", "bob"]
    ITEMS = ["email", "groups", "department"]

    def shorten_tokens(self, realm_name):
        previous = realm.set_master_token_lifespan(API, self.LIFESPAN, realm=realm_name)
        self.addCleanup(realm.set_master_token_lifespan, API, previous, realm_name)
        self.relay = slow_relay.SlowRelay(int(URL.rsplit(":", 1)[1]), 0.4)
        self.addCleanup(self.relay.close)
        self.endpoint = "http://127.0.0.1:%d" % self.relay.port


class ShortTokens(RelayedCase):
    """Master access tokens of 5 s and runs that last longer: the tools renew the token on
    the way."""

    def setUp(self):
        if CLIENT_LOGIN:
            self.skipTest("the password login's renewal: ServiceAccountTokens has the client's")
        self.shorten_tokens("master")
        status, body = API.login()
        # 26.x counts the second the answer took off the lifetime it gives.
        self.assertEqual(status, 200)
        self.assertIn(body.get("expires_in"), (self.LIFESPAN - 1, self.LIFESPAN))
        API.logout(body["refresh_token"])

    def test_a_long_report(self):
        names, items = self.NAMES, self.ITEMS
        out, rc = realm.expected_report(API, realm.REALM, names, items)
        before = realm.admin_cli_sessions(API)
        started = time.monotonic()
        r = self.sandbox("tavrin-query", endpoint=self.endpoint).run("-user", ",".join(names), *items)
        took = time.monotonic() - started
        self.assertEqual((r.rc, r.out, r.err), (rc, out, ""), r)
        self.assertGreater(took, 2 * self.LIFESPAN)
        self.assertEqual(self.relay.count(b"grant_type=password"), 1)
        self.assertGreaterEqual(self.relay.count(b"grant_type=refresh_token"), 2)
        self.assertEqual(realm.admin_cli_sessions(API) - before, set())
        self.assertNoSecrets(r)

    def test_a_long_merge(self):
        user_id = self.seed_user(realm.REALM, "shorttoken")
        box = self.sandbox("tavrin-merge", endpoint=self.endpoint)
        before = realm.admin_cli_sessions(API)
        r = self.merge(box, "shorttoken", {"firstName": "Renewed", "attributes": {"department": "night"}})
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        self.assertGreaterEqual(self.relay.count(b"grant_type=refresh_token"), 1)
        user = self.read(realm.REALM, user_id)
        self.assertEqual((user["firstName"], user["attributes"].get("department")), ("Renewed", ["night"]))
        self.assertEqual(realm.admin_cli_sessions(API) - before, set())


class ServiceAccounts(MergeCase):
    """Both tools and the check logged in as a client's service account, of the realm
    itself (no master admin at all) and of master; no session is left behind."""

    LOGINS = [("a service account of the realm", realm.BOT, realm.REALM),
              ("a service account of master", realm.MASTER_BOT, "master")]

    def client_box(self, tool, client_id, login_realm, secret=None, endpoint=URL):
        box = Sandbox(tool)
        self.addCleanup(box.close)
        box.config(endpoint, realm.REALM)
        box.seal_client(client_id, secret or realm.secret_of(client_id), login_realm)
        return box

    def sessions(self):
        counts = {c: realm.client_session_count(API, r, c)
                  for c, r in ((realm.BOT, realm.REALM), (realm.MASTER_BOT, "master"), ("refresh-bot", realm.REALM))}
        return counts, realm.admin_cli_sessions(API)

    def check_lines(self, client_id, login_realm):
        admin = "realm-management" if login_realm == realm.REALM else realm.REALM + "-realm"
        conf = "./etc/tavrin/tavrin-client.conf"
        return ["ok: endpoint %s (line 1 of %s)" % (URL, conf),
                "ok: realm %s (line 2 of %s)" % (realm.REALM, conf),
                "ok: logged in to %s as client %s (realm %s, client credentials)" % (URL, client_id, login_realm),
                "ok: the token of client %s carries the roles view-users and manage-users of the client %s"
                % (client_id, admin),
                "ok: realm %s exists and %s holds admin roles in it" % (realm.REALM, client_id),
                "ok: %s may search users in realm %s" % (client_id, realm.REALM),
                "ok: %s may read groups in realm %s" % (client_id, realm.REALM),
                "ok: %s may update users in realm %s" % (client_id, realm.REALM),
                "ok: the unmanaged attribute policy of realm %s is ENABLED: tavrin-merge stores undeclared "
                "attributes" % realm.REALM]

    def test_a_report_a_merge_a_batch_and_the_check(self):
        items = ["email", "groups", "groups_attributes", "department"]
        for name, client_id, login_realm in self.LOGINS:
            with self.subTest(name):
                secret = realm.secret_of(client_id)
                before = self.sessions()
                out, rc = realm.expected_report(API, realm.REALM, ["alice", "bob"], items)
                r = self.client_box("tavrin-query", client_id, login_realm).run("-user", "alice,bob", *items)
                self.assertEqual((r.rc, r.out, r.err), (rc, out, ""), r)
                self.assertNoSecrets(r, secret)

                username = "sa-%s" % client_id
                user_id = self.seed_user(realm.REALM, username)
                snapshot = self.snapshot(realm.REALM, user_id)
                change = {"lastName": "Serviced", "attributes": {"department": "bots"}}
                r = self.merge(self.client_box("tavrin-merge", client_id, login_realm), username, change)
                self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
                self.check_untouched(realm.REALM, user_id, snapshot, expected_after(snapshot["user"], change),
                                     realm.password_of(username))

                snapshot = self.snapshot(realm.REALM, user_id)
                change = {"firstName": "Batched"}
                r = self.client_box("tavrin-merge", client_id, login_realm).run(
                    "-batch", "/dev/stdin", input=json.dumps({"user": username, "merge": change}) + "\n")
                self.assertEqual((r.rc, r.out, r.err.splitlines()[-1:]), (0, "", ["1 line: 1 updated, 0 failed, 0 unchanged"]), r)
                self.check_untouched(realm.REALM, user_id, snapshot, expected_after(snapshot["user"], change),
                                     realm.password_of(username))

                box = self.client_box("tavrin-seal", client_id, login_realm)
                os.chmod(box.path("etc/omber"), 0o700)
                r = box.run("-check")
                self.assertEqual((r.rc, r.err), (0, ""), r)
                self.assertEqual(r.out.splitlines()[SealCheck.FILES:], self.check_lines(client_id, login_realm), r)
                self.assertNoSecrets(r, secret)
                after = self.sessions()
                sys.stderr.write("\n%s %s: client sessions %s before, %s after\n" % (VERSION, name, before[0], after[0]))
                self.assertEqual(after[0], before[0])
                self.assertEqual(after[1] - before[1], set())

    def test_refusals(self):
        invalid = "Invalid client or Invalid client credentials"
        rows = [
            ("a wrong secret", realm.BOT, "not the secret",
             "login as client payroll-bot (realm demo) failed: status 401 (unauthorized_client: %s); seal the secret "
             "again: tavrin-seal -client payroll-bot -login-realm demo -force" % invalid),
            ("a client without a service account", "nosa-bot", None,
             "login as client nosa-bot (realm demo) failed: status 401 (unauthorized_client: Client not enabled to "
             "retrieve service account); enable service accounts for the client nosa-bot in realm demo"),
            ("a disabled client", "off-bot", None,
             "login as client off-bot (realm demo) failed: status 401 (invalid_client: %s); check that the client "
             "off-bot in realm demo exists and is enabled" % invalid),
        ]
        for name, client_id, secret, cause in rows:
            with self.subTest(name):
                r = self.client_box("tavrin-query", client_id, realm.REALM, secret).run("-user", "alice", "email")
                self.assertEqual((r.rc, r.out, r.cause()), (2, AUTH_FAILED, cause), r)
                self.assertLogHas(r, ["Error: status code is not 200 OK", "Error by receiving auth data"])
                self.assertNoSecrets(r, realm.secret_of(client_id), *([secret] if secret else []))
        box = self.client_box("tavrin-seal", "viewonly-bot", realm.REALM)
        os.chmod(box.path("etc/omber"), 0o700)
        r = box.run("-check")
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out.splitlines()[-1],
                         "problem: the token of client viewonly-bot carries view-users but not manage-users of the "
                         "client realm-management, which tavrin-merge needs (fix: give the service account of "
                         "viewonly-bot the role manage-users of the client realm-management)", r)

    def test_the_grant_as_the_server_answers_it(self):
        """What the suite relies on: no refresh token and no session by default, a token of the
        realm's lifespan carrying the admin client's roles, and a session only where asked for."""
        for client_id, login_realm in ((realm.BOT, realm.REALM), ("refresh-bot", realm.REALM)):
            with self.subTest(client_id):
                before = realm.client_session_count(API, login_realm, client_id)
                status, body = realm.client_login(API, login_realm, client_id)
                self.assertEqual(status, 200, body)
                lifespan = API.get("/admin/realms/" + login_realm)["accessTokenLifespan"]
                self.assertIn(body["expires_in"], (lifespan - 1, lifespan))
                roles = realm.token_claims(body["access_token"])["resource_access"]["realm-management"]["roles"]
                self.assertTrue({"view-users", "manage-users"} <= set(roles), roles)
                made = realm.client_session_count(API, login_realm, client_id) - before
                if client_id == realm.BOT:
                    self.assertNotIn("refresh_token", body)
                    self.assertEqual(made, 0)
                else:
                    self.assertEqual(made, 1)
                    self.assertEqual(realm.client_logout(API, login_realm, client_id, body["refresh_token"]), 204)
                    self.assertEqual(realm.client_session_count(API, login_realm, client_id), before)

    def test_timing_beside_the_password_login(self):
        took = {}
        for name, box in (("password", self.sandbox("tavrin-query", username="admin")),
                          ("client credentials", self.client_box("tavrin-query", realm.BOT, realm.REALM))):
            runs = []
            for _ in range(5):
                started = time.monotonic()
                r = box.run("-user", "alice", "email", "groups")
                runs.append(time.monotonic() - started)
                self.assertEqual(r.rc, 0, r)
            took[name] = sorted(runs)[2]
        sys.stderr.write("\n%s a report of one user, median of 5: %s\n" % (
            VERSION, ", ".join("%s %.0f ms" % (k, v * 1000) for k, v in took.items())))


class ServiceAccountTokens(RelayedCase):
    """Access tokens of 5 s in the managed realm: without a refresh token the tools log in
    again with the grant; a client that asks for refresh tokens renews its session and ends
    it."""

    def setUp(self):
        self.shorten_tokens(realm.REALM)

    def test_long_reports(self):
        names, items = self.NAMES, self.ITEMS
        out, rc = realm.expected_report(API, realm.REALM, names, items)
        for client_id, refresh in ((realm.BOT, False), ("refresh-bot", True)):
            with self.subTest(client_id):
                before = realm.client_session_count(API, realm.REALM, client_id)
                box = Sandbox("tavrin-query")
                self.addCleanup(box.close)
                box.config(self.endpoint, realm.REALM)
                box.seal_client(client_id, realm.secret_of(client_id), realm.REALM)
                grants = self.relay.count(b"grant_type=client_credentials")
                renewals = self.relay.count(b"grant_type=refresh_token")
                started = time.monotonic()
                r = box.run("-user", ",".join(names), *items)
                took = time.monotonic() - started
                self.assertEqual((r.rc, r.out, r.err), (rc, out, ""), r)
                self.assertGreater(took, 2 * self.LIFESPAN)
                grants = self.relay.count(b"grant_type=client_credentials") - grants
                renewals = self.relay.count(b"grant_type=refresh_token") - renewals
                if refresh:
                    self.assertEqual(grants, 1)
                    self.assertGreaterEqual(renewals, 2)
                else:
                    self.assertGreaterEqual(grants, 3)
                    self.assertEqual(renewals, 0)
                self.assertEqual(realm.client_session_count(API, realm.REALM, client_id), before)
                self.assertNoSecrets(r, realm.secret_of(client_id))


# Roles of the realm's admin client in master that the suite's service account gets for the realm
# of the lifecycle cases, so that they run in both of the suite's logins.
LIFE_RIGHTS = ["view-users", "manage-users", "view-realm", "view-clients", "query-groups"]


class Lifecycle(MergeCase):
    """Memberships, roles, the password and the sessions of a user, read back
    through the server's own API, in a realm of their own."""

    REALM = "life"
    # The realm's password policy refuses shorter passwords.
    LEAST = 12

    @classmethod
    def setUpClass(cls):
        API.call("DELETE", "/admin/realms/" + cls.REALM, expect=None)
        API.post("/admin/realms", {"realm": cls.REALM, "enabled": True,
                                   "passwordPolicy": "length(%d)" % cls.LEAST})
        base = "/admin/realms/" + cls.REALM
        staff = realm.create_group(API, cls.REALM, "staff")
        cls.groups = {"/staff": staff, "/staff/dev": realm.create_group(API, cls.REALM, "dev", parent=staff),
                      "/old": realm.create_group(API, cls.REALM, "old")}
        for name in ("auditor", "operator"):
            API.post(base + "/roles", {"name": name})
        cls.client = API.post(base + "/clients", {"clientId": "payroll", "enabled": True})
        for name in ("viewer", "editor"):
            API.post(base + "/clients/%s/roles" % cls.client, {"name": name})
        realm.set_unmanaged_policy(API, cls.REALM, "ENABLED")
        master_bot = realm.client_uuid(API, "master", realm.MASTER_BOT)
        realm.grant_service_account_roles(API, "master", master_bot, cls.REALM + "-realm", LIFE_RIGHTS)

    def seed(self, username):
        """A user in /old and /staff holding operator and the client's editor; its password is
        long enough for the policy."""
        base = "/admin/realms/" + self.REALM
        user = realm.person(username, "Life", "Cycle", username + "@example.org")
        user["credentials"][0]["value"] = self.old_password(username)
        user_id = realm.create_user(API, self.REALM, user)
        for path in ("/old", "/staff"):
            realm.join(API, self.REALM, user_id, self.groups[path])
        API.call("POST", base + "/users/%s/role-mappings/realm" % user_id, [API.get(base + "/roles/operator")])
        API.call("POST", base + "/users/%s/role-mappings/clients/%s" % (user_id, self.client),
                 [API.get(base + "/clients/%s/roles/editor" % self.client)])
        return user_id

    @staticmethod
    def old_password(username):
        return "old-password-of-" + username

    def user_base(self, user_id):
        return "/admin/realms/%s/users/%s" % (self.REALM, user_id)

    def state(self, user_id):
        base = self.user_base(user_id)
        mappings = API.get(base + "/role-mappings")
        return {"groups": sorted(g["path"] for g in API.get(base + "/groups")),
                "realm": sorted(r["name"] for r in mappings.get("realmMappings", [])),
                "client": sorted(r["name"] for r in mappings.get("clientMappings", {})
                                 .get("payroll", {}).get("mappings", [])),
                "sessions": len(API.get(base + "/sessions")),
                "actions": API.get(base)["requiredActions"]}

    def log_in(self, username, password, offline=False):
        form = {"client_id": "admin-cli", "grant_type": "password", "username": username, "password": password}
        if offline:
            form["scope"] = "offline_access"
        import urllib.error
        import urllib.parse
        import urllib.request
        request = urllib.request.Request(URL + "/realms/%s/protocol/openid-connect/token" % self.REALM,
                                         data=urllib.parse.urlencode(form).encode(), method="POST")
        try:
            with urllib.request.urlopen(request, timeout=60) as answer:
                return answer.status, json.loads(answer.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"{}")

    def offline_sessions(self, user_id):
        admin_cli = API.get("/admin/realms/%s/clients?clientId=admin-cli" % self.REALM)[0]["id"]
        return len(API.get(self.user_base(user_id) + "/offline-sessions/" + admin_cli))

    def test_a_leaver_and_a_joiner(self):
        user_id = self.seed("joiner")
        for offline in (False, False, True):
            self.assertEqual(self.log_in("joiner", self.old_password("joiner"), offline)[0], 200)
        before = self.state(user_id)
        sessions = before["sessions"]
        self.assertGreaterEqual(sessions, 2)
        box = self.sandbox("tavrin-merge", realm_name=self.REALM)
        new = "A new pass-phrase 1"
        r = box.run("-user", "joiner", "-join", "/staff/dev", "-leave", "/old", "-join", "/staff",
                    "-grant", "auditor", "-revoke", "operator", "-set-password", "-logout", input=new + "\n")
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.assertEqual(r.err, "Warning: joiner is in group /staff already; that is no change\n")
        who = "user joiner (ID %s)" % user_id
        self.assertLogHas(r, ["Added %s to group /staff/dev" % who, "Removed %s from group /old" % who,
                              "Granted realm role auditor to %s" % who, "Revoked realm role operator from %s" % who,
                              "Set a temporary password for %s" % who,
                              "Ended %d sessions of %s" % (sessions, who)])
        self.assertNoSecrets(r, new)
        now = self.state(user_id)
        self.assertEqual(now["groups"], ["/staff", "/staff/dev"])
        self.assertEqual([n for n in now["realm"] if not n.startswith("default-roles")], ["auditor"])
        self.assertEqual((now["sessions"], now["actions"]), (0, ["UPDATE_PASSWORD"]))
        # What the logout leaves: the offline session of the offline login.
        self.assertEqual(self.offline_sessions(user_id), 1)
        # The temporary password is the user's, and must be changed at the login.
        status, body = self.log_in("joiner", new)
        self.assertEqual((status, body.get("error_description")), (400, "Account is not fully set up"))
        self.assertEqual(self.log_in("joiner", self.old_password("joiner"))[1].get("error_description"),
                         "Invalid user credentials")

    def test_client_roles_and_a_permanent_password(self):
        user_id = self.seed("payee")
        box = self.sandbox("tavrin-merge", realm_name=self.REALM)
        new = "Permanent pass-phrase 2"
        r = box.run("-user", "payee", "-client", "payroll", "-grant", "viewer", "-revoke", "editor",
                    "-set-password", "-permanent", input=new + "\n")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        now = self.state(user_id)
        self.assertEqual((now["client"], now["actions"]), (["viewer"], []))
        self.assertEqual(self.log_in("payee", new)[0], 200)

    def test_the_dry_run_sends_nothing(self):
        user_id = self.seed("planned")
        self.assertEqual(self.log_in("planned", self.old_password("planned"))[0], 200)
        before = self.state(user_id)
        box = self.sandbox("tavrin-merge", realm_name=self.REALM)
        r = box.run("-user", "planned", "-dry-run", "-join", "/staff/dev", "-leave", "/old", "-grant", "auditor",
                    "-set-password", "-logout")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out, "groups: + /staff/dev\ngroups: - /old\nroles: + auditor\n"
                                "password: would be set (temporary)\nsessions: %d would be ended\n"
                         % before["sessions"])
        self.assertEqual(self.state(user_id), before)
        r = box.run("-user", "planned", "-dry-run", "-client", "payroll", "-grant", "viewer")
        self.assertEqual((r.rc, r.out), (0, "roles of client payroll: + viewer\n"), r)
        self.assertEqual(self.state(user_id), before)

    def test_names_that_do_not_resolve_change_nothing(self):
        user_id = self.seed("unresolved")
        before = self.state(user_id)
        box = self.sandbox("tavrin-merge", realm_name=self.REALM)
        path_cause = ("no group at path /staff/dve in realm life; a path names each group from the top level "
                      "down, in its own letter case, as /staff/dev; nothing was changed")
        for extra, cause in ((["-join", "/staff/dve"], path_cause),
                             (["-join", "/Staff/dev"], path_cause.replace("/staff/dve", "/Staff/dev")),
                             (["-grant", "Auditor"], "no realm role Auditor in realm life; nothing was changed"),
                             (["-client", "PAYROLL", "-grant", "viewer"],
                              "no client PAYROLL in realm life; -client takes the client's clientId; without the role "
                              "view-clients %s finds no client at all; nothing was changed"
                              % ("the service account of client " + realm.MASTER_BOT if CLIENT_LOGIN
                                 else "the admin user")),
                             (["-client", "payroll", "-grant", "auditor"],
                              "no role auditor in client payroll of realm life; nothing was changed")):
            with self.subTest(extra=extra):
                r = box.run("-user", "unresolved", "-leave", "/old", "-revoke", "operator", *extra)
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.err, "tavrin-merge: " + cause + "\n")
                self.assertEqual(self.state(user_id), before)

    def test_a_password_the_policy_refuses(self):
        user_id = self.seed("refused")
        before = self.state(user_id)
        box = self.sandbox("tavrin-merge", realm_name=self.REALM)
        r = box.run("-user", "refused", "-set-password", "-logout", input="short-1\n")
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out, "failed: password: set (temporary)\nnot applied: sessions: end 0\n")
        self.assertEqual(r.err, "tavrin-merge: password reset failed: status 400 (invalidPasswordMinLengthMessage: "
                                "Invalid password: minimum length %d.)\n" % self.LEAST)
        self.assertNoSecrets(r, "short-1")
        self.assertEqual(self.state(user_id), before)
        self.assertEqual(self.log_in("refused", self.old_password("refused"))[0], 200)

    def named(self, username):
        """The server's record of the user of that name, disabled or not; None without one."""
        found = [u for u in API.get("/admin/realms/%s/users?username=%s&exact=true" % (self.REALM, username))
                 if u["username"] == username]
        return found[0] if found else None

    def test_create_a_user_with_its_groups_and_required_actions(self):
        box = self.sandbox("tavrin-merge", realm_name=self.REALM)
        box.write("new.json", json.dumps({"firstName": "New", "lastName": "Comer", "email": "Newcomer@example.org",
                                          "attributes": {"department": "sales"}}))
        r = box.run("-user", "newcomer", "-create", "-filename", "new.json", "-join", "/staff/dev",
                    "-required-actions", "UPDATE_PASSWORD,VERIFY_EMAIL", "-grant", "auditor")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        user = self.named("newcomer")
        self.assertIsNotNone(user)
        self.assertLogHas(r, ["Created user newcomer (ID %s)" % user["id"],
                              "Added user newcomer (ID %s) to group /staff/dev" % user["id"]])
        self.assertEqual((user["enabled"], user["firstName"], user["lastName"], user["email"],
                          user["attributes"], sorted(user["requiredActions"])),
                         (True, "New", "Comer", "newcomer@example.org", {"department": ["sales"]},
                          ["UPDATE_PASSWORD", "VERIFY_EMAIL"]))
        now = self.state(user["id"])
        self.assertEqual((now["groups"], [n for n in now["realm"] if not n.startswith("default-roles")]),
                         (["/staff/dev"], ["auditor"]))
        # Again: the user exists, so the same run merges into it and creates nothing.
        r = box.run("-user", "newcomer", "-create", "-filename", "new.json", "-join", "/staff/dev")
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.assertEqual(r.err, "Warning: newcomer is in group /staff/dev already; that is no change\n")
        # A name or an e-mail address another user has is refused with the server's reason.
        box.write("taken.json", json.dumps({"email": "newcomer@example.org"}))
        r = box.run("-user", "other-comer", "-create", "-filename", "taken.json", "-join", "/staff")
        self.assertEqual((r.rc, r.out), (1, "failed: user: create\nnot applied: groups: + /staff\n"), r)
        self.assertEqual(r.err, "tavrin-merge: user creation failed: status 409 (User exists with same email)\n")
        self.assertIsNone(self.named("other-comer"))

    def test_create_users_from_a_batch(self):
        box = self.sandbox("tavrin-merge", realm_name=self.REALM)
        lines = [{"user": "batch-%d" % i, "create": True, "merge": {"firstName": "B%d" % i},
                  "groups": {"/staff": True}, "requiredActions": ["UPDATE_PASSWORD"]} for i in range(3)]
        lines.append({"user": "batch-off", "create": True, "enabled": False})
        box.write("b.jsonl", "".join(json.dumps(line) + "\n" for line in lines))
        r = box.run("-batch", "b.jsonl", "-dry-run")
        self.assertEqual(r.rc, 0, r)
        self.assertIn('line 1 (batch-0): user: would be created\nline 1 (batch-0): username: (none) -> "batch-0"\n',
                      r.out)
        self.assertEqual([self.named("batch-%d" % i) for i in range(3)], [None] * 3)
        r = box.run("-batch", "b.jsonl")
        self.assertEqual((r.rc, r.out), (0, ""), r)
        self.assertEqual(r.err, "4 lines: 4 updated, 0 failed, 0 unchanged\n")
        for i in range(3):
            user = self.named("batch-%d" % i)
            self.assertEqual((user["enabled"], user["firstName"], user["requiredActions"]),
                             (True, "B%d" % i, ["UPDATE_PASSWORD"]))
            self.assertEqual(self.state(user["id"])["groups"], ["/staff"])
        self.assertEqual(self.named("batch-off")["enabled"], False)

    def test_delete_a_disabled_user_only(self):
        leaver = self.seed("leaver")
        box = self.sandbox("tavrin-merge", realm_name=self.REALM)
        r = box.run("-user", "leaver", "-delete")
        self.assertEqual((r.rc, r.out), (1, ""), r)
        self.assertEqual(r.err, "tavrin-merge: leaver is enabled, and only a disabled user is deleted: disable it "
                                "first (-disable, or \"enabled\": false in a batch line) and delete it later; "
                                "nothing was changed\n")
        self.assertEqual(API.get(self.user_base(leaver))["enabled"], True)
        r = box.run("-user", "leaver", "-disable", "-logout")
        self.assertEqual((r.rc, r.out), (0, ""), r)
        r = box.run("-user", "leaver", "-delete", "-dry-run")
        self.assertEqual((r.rc, r.out), (0, "user: would be deleted\n"), r)
        self.assertIsNotNone(self.named("leaver"))
        r = box.run("-user", "leaver", "-delete")
        self.assertEqual((r.rc, r.out, r.err), (0, "", ""), r)
        self.assertLogHas(r, ["Deleted user leaver (ID %s)" % leaver])
        self.assertEqual(API.call("GET", self.user_base(leaver), expect=None)[0], 404)
        self.assertIsNone(self.named("leaver"))


    # A service account of master that lacks one role of the realm's admin client.
    BOT = "life-limited"

    def bot_box(self, roles):
        """A sandbox logged in as BOT, which holds only these roles of the realm's admin client."""
        if not hasattr(self, "bot"):
            for old in API.get("/admin/realms/master/clients?clientId=" + self.BOT):
                API.delete("/admin/realms/master/clients/" + old["id"])
            self.bot = realm.create_client(API, "master", self.BOT)
            self.addCleanup(API.delete, "/admin/realms/master/clients/" + self.bot)
        path = "/admin/realms/master/users/%s/role-mappings/clients/%s" % (
            API.get("/admin/realms/master/clients/%s/service-account-user" % self.bot)["id"],
            realm.client_uuid(API, "master", self.REALM + "-realm"))
        held = API.get(path)
        if held:
            API.call("DELETE", path, held)
        realm.grant_service_account_roles(API, "master", self.bot, self.REALM + "-realm", roles)
        box = Sandbox("tavrin-merge")
        self.addCleanup(box.close)
        box.config(URL, self.REALM)
        box.seal_client(self.BOT, realm.secret_of(self.BOT), "master")
        return box

    def test_each_refusal_names_the_role(self):
        user_id = self.seed("limited")
        before = self.state(user_id)
        who = "the service account of client " + self.BOT
        # 26 refuses the client listing without query-clients; 24 lists no client to one who may view users.
        client_cause = ("client lookup failed: status 403", "; %s needs the role view-clients for this" % who)
        if realm.major(VERSION) < 26:
            client_cause = ("no client payroll in realm life", "; without the role view-clients %s finds no "
                            "client at all; nothing was changed" % who)
        cases = [
            ("view-realm", ["view-users", "manage-users", "view-clients"], ["-grant", "auditor"],
             ("realm role lookup failed: status 403", "; %s needs the role view-realm for this" % who)),
            ("view-clients", ["view-users", "manage-users", "view-realm"], ["-client", "payroll", "-grant", "viewer"],
             client_cause),
            ("view-users", ["view-realm", "query-groups"], ["-join", "/staff/dev"],
             ("group lookup by path failed: status 403", "; %s needs the role view-users for this" % who)),
            ("manage-users", ["view-users"], ["-join", "/staff/dev"],
             ("group membership change failed: status 403", "; %s needs the role manage-users for this" % who)),
        ]
        for lacking, roles, extra, (head, tail) in cases:
            with self.subTest(lacking):
                r = self.bot_box(roles).run("-user", "limited", *extra)
                self.assertEqual(r.rc, 1, r)
                cause = r.err.splitlines()[-1]
                self.assertTrue(cause.startswith("tavrin-merge: " + head), r)
                self.assertIn(tail, cause, r)
                self.assertEqual(self.state(user_id), before)
        r = self.bot_box(["view-users"]).run("-user", "never-made", "-create")
        self.assertEqual((r.rc, r.out), (1, "failed: user: create\n"), r)
        self.assertIn("tavrin-merge: user creation failed: status 403", r.err)
        self.assertIn("; %s needs the role manage-users for this" % who, r.err)
        self.assertIsNone(self.named("never-made"))
