"""tavrin-query's selectors -where and -group end to end, against the double."""

import json
import unittest
import urllib.parse

from harness import ALICE, Sandbox, ToolCase, sample_fixture
from hostile_server import HostileServer, response
from test_query import USAGE

# The records the tools ask for in one request, and a group of more than a page.
PAGE = 1000
MEMBERS = PAGE + 20


def member(i, enabled=True):
    return {"id": "m-%04d" % i, "username": "m%04d" % i, "enabled": enabled, "firstName": "M",
            "lastName": "Member", "email": "m%04d@example.org" % i,
            "attributes": {"team": ["blue"]}, "groups": ["g-dev"]}


def select_fixture():
    f = sample_fixture()
    realm = f["realms"]["demo"]
    realm["groups"] += [
        {"id": "g-dev", "name": "dev", "path": "/staff/dev"},
        {"id": "g-empty", "name": "empty", "path": "/empty"},
        {"id": "g-closed", "name": "closed", "path": "/closed"},
        {"id": "g-odd", "name": "a b?c#d", "path": "/staff/a b?c#d"},
    ]
    users = realm["users"]
    users[0]["groups"].append("g-dev")
    users[2]["groups"] += ["g-dev", "g-closed"]
    users[3]["groups"].append("g-odd")
    # m0005 is disabled: a member the group lists and the report leaves out.
    users += [member(i, enabled=i != 5) for i in range(MEMBERS)]
    users += [
        # The server finds these by department=sales and firstName=Alice, letter case aside.
        {"id": "u-erin", "username": "erin", "enabled": True, "firstName": "Erin",
         "email": "erin@example.org", "attributes": {"department": ["Sales"], "team": ["big sales&x=1"]}},
        {"id": "u-frank", "username": "frank", "enabled": True, "firstName": "alice",
         "email": "a+b@example.org", "attributes": {"Department": ["sales"]}},
    ]
    return f


class SelectorCase(ToolCase):
    maxDiff = None

    def fixture(self):
        return select_fixture()


class Selectors(SelectorCase):
    """The users -where and -group choose, and the requests that choose them."""

    def test_reports(self):
        set_aside = "Warning: the search answer holds 1 record whose %s is not exactly %s; it is set aside"
        cases = [
            # name, arguments, standard output, lines on standard error
            ("attribute", ("-where", "department=sales", "email", "username"),
             "result for alice:\nEMAIL=alice@example.org\nUSERNAME=alice\n",
             [set_aside % ("department", "sales")]),
            ("attribute's second value", ("-where", "department=support", "username"),
             "result for alice:\nUSERNAME=alice\n", []),
            ("attribute name in its own letter case", ("-where", "Department=sales", "username"),
             "result for frank:\nUSERNAME=frank\n", []),
            ("field named in any letter case, e-mail lowered", ("-where", "EMAIL=Alice@Example.ORG", "id"),
             "result for alice:\nID=%s\n" % ALICE, []),
            ("first name exactly", ("-where", "firstname=Alice", "username"),
             "result for alice:\nUSERNAME=alice\n", [set_aside % ("firstName", "Alice")]),
            ("user name", ("-where", "username=DAVE", "email"), "result for dave:\nEMAIL=dave@example.org\n", []),
            ("several users in name order, with groups", ("-where", "firstName=M", "groups"),
             "".join("%sresult for m%04d:\ngroups:dev,id=g-dev\n" % ("\n" if i else "", i)
                     for i in range(MEMBERS) if i != 5), []),
            ("top-level group without a slash", ("-group", "staff", "email"),
             "result for alice:\nEMAIL=alice@example.org\n", []),
            ("name with reserved characters", ("-group", "/staff/a b?c#d/", "username"),
             "result for dave:\nUSERNAME=dave\n", []),
            ("value with reserved characters", ("-where", "team=big sales&x=1", "username"),
             "result for erin:\nUSERNAME=erin\n", []),
            ("nothing requested", ("-where", "department=sales"), "",
             ["Warning: no item names given; nothing is reported",
              set_aside % ("department", "sales")]),
        ]
        for name, args, out, err in cases:
            with self.subTest(name):
                r = self.run_tool(*args)
                self.assertEqual((r.rc, r.out, r.err.splitlines()), (0, out, err), r)
                self.assertNoSecrets(r)

    def test_group_of_more_than_a_page(self):
        r = self.run_tool("-group", "/staff/dev", "username", "team")
        self.assertEqual(r.rc, 0, r)
        blocks = r.out.split("\n\n")
        names = ["alice"] + ["m%04d" % i for i in range(MEMBERS) if i != 5]
        self.assertEqual([b.splitlines()[0] for b in blocks], ["result for %s:" % n for n in names])
        self.assertEqual(blocks[1], "result for m0000:\nTEAM=blue\nUSERNAME=m0000")
        self.assertEqual(r.err, "")
        self.assertEqual([q["path"] for q in self.admin_requests()], [
            "/admin/realms/demo/group-by-path/staff/dev",
            "/admin/realms/demo/groups/g-dev/members?briefRepresentation=false&first=0&max=%d" % PAGE,
            "/admin/realms/demo/groups/g-dev/members?briefRepresentation=false&first=%d&max=%d" % (PAGE, PAGE),
        ])
        self.assertEqual(self.double.connections, 1)

    def test_request_urls(self):
        search = "/admin/realms/demo/users?%s&exact=true&enabled=true&first=0&max=" + str(PAGE)
        cases = [
            (("-where", "email=a+b@example.org&enabled=false"),
             search % "email=a%2Bb%40example.org%26enabled%3Dfalse"),
            (("-where", "lastName=O'Neil #1"), search % "lastName=O%27Neil+%231"),
            (("-where", "team=big sales&x=1"), search % "q=team%3A%22big+sales%26x%3D1%22"),
            (("-where", 'say=he said "hi"'), search % "q=say%3A%22he+said+%5C%22hi%5C%22%22"),
            (("-where", "dir=C:\\x=y"), search % "q=dir%3AC%3A%5Cx%3Dy"),
            (("-where", "a b:c=v"), search % "q=%22a+b%3Ac%22%3Av"),
            (("-group", "/staff/a b?c#d"), "/admin/realms/demo/group-by-path/staff/a%20b%3Fc%23d"),
            (("-group", "x%2F..%3F"), "/admin/realms/demo/group-by-path/x%252F..%253F"),
            (("-realm", "other realm", "-group", "staff"), "/admin/realms/other%20realm/group-by-path/staff"),
        ]
        for args, path in cases:
            with self.subTest(args=args):
                before = len(self.admin_requests())
                self.run_tool(*args, "email")
                self.assertEqual(self.admin_requests()[before]["path"], path)

    def test_nobody_selected(self):
        fix = "; a path names each group from the top level down, in its own letter case, as /staff/dev"
        cases = [
            (("-where", "department=nowhere"), "no enabled user with department=nowhere in realm demo"),
            # The only user with it is disabled.
            (("-where", "department=finance"), "no enabled user with department=finance in realm demo"),
            (("-where", "firstName=ALICE"), "no enabled user with firstName=ALICE in realm demo"),
            (("-group", "/empty"), "no enabled member in group /empty of realm demo"),
            (("-group", "closed"), "no enabled member in group /closed of realm demo (1 disabled member)"),
            (("-group", "/staff/nope"), "no group at path /staff/nope in realm demo" + fix),
            (("-group", "/Staff/Dev"), "no group at path /Staff/Dev in realm demo" + fix),
        ]
        for args, cause in cases:
            with self.subTest(args=args):
                open(self.box.log_file, "w").close()
                r = self.run_tool(*args, "email")
                self.assertEqual((r.rc, r.out, r.cause()), (3, "", cause), r)
                last = "Error by receiving user data" if "no group" in cause else "Error, user_data is empty"
                self.assertEqual(r.entries()[-1], last, r)


class SelectorFailures(SelectorCase):
    """Reads that fail, and the selectors' option errors."""

    def test_failed_reads(self):
        cases = [
            ("user_search", dict(status=500), ("-where", "department=sales"),
             ["Error: status code is not 200 OK", "Error by receiving user data"], "user search failed: status 500"),
            ("group_by_path", dict(status=403), ("-group", "staff"),
             ["Error: status code is not 200 OK", "Error by receiving user data"],
             "group lookup by path failed: status 403; the admin user needs the role view-users for this"),
            ("group_by_path", dict(body='{"id":"g-admins","path":"/admins"}'), ("-group", "staff"),
             ["Error: the server answered with another group", "Error by receiving user data"],
             'group lookup by path failed: the server answered with the group at "/admins" for /staff'),
            ("group_members", dict(skip=1, body="[{"), ("-group", "/staff/dev"),
             ["Error while reading body", "Error by receiving user data"],
             "group's members failed: not JSON: expected a key at byte 3"),
            ("group_members", dict(body='[{"id":"..","username":"x"}]'), ("-group", "/staff/dev"),
             ["Error: the user record has no usable ID", "Error by receiving user data"],
             'group\'s members failed: a record of x has the ID "..", which names no single user'),
        ]
        for operation, fault, args, log, cause in cases:
            with self.subTest(cause):
                open(self.box.log_file, "w").close()
                self.double.fail(operation, times=None, **fault)
                r = self.run_tool(*args, "email")
                self.double.state.faults.clear()
                self.assertEqual((r.rc, r.out, r.cause()), (3, "", cause), r)
                self.assertEqual(r.entries()[-len(log):], log, r)

    def test_a_server_that_repeats_its_first_page(self):
        page = [{"id": "m-%04d" % i, "username": "m%04d" % i, "enabled": True} for i in range(PAGE)]
        self.double.fail("group_members", body=json.dumps(page))
        r = self.run_tool("-group", "/staff/dev", "username")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out.count("result for "), PAGE)
        self.assertEqual(r.err, "Warning: the server answered the page from record %d "
                                "with records read before; the reading stops there\n" % PAGE)

    def test_with_json_and_keep_going(self):
        r = self.run_tool("-format", "json", "-where", "department=sales", "email", "department")
        self.assertEqual(r.rc, 0, r)
        lines = [json.loads(line) for line in r.out.splitlines()]
        self.assertEqual([(u["username"], u["items"]) for u in lines],
                         [("alice", {"email": "alice@example.org", "department": ["sales", "support"]})])
        # The first member's groups fail; the others are reported and the status is the failure's.
        # One request at a time, so that the first read of groups is the first member's.
        self.double.fail("user_groups", status=500, times=1)
        r = self.run_tool("-parallel", "1", "-keep-going", "-group", "/staff/dev", "groups")
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.out.split("\n\n")[0].splitlines()[0], "result for m0000:", r)
        self.assertIn("tavrin-query: user's groups failed: status 500", r.err)
        # Without -keep-going the same failure ends the run at the first member.
        self.double.fail("user_groups", status=500, times=1)
        r = self.run_tool("-parallel", "1", "-group", "/staff/dev", "groups")
        self.assertEqual((r.rc, r.out), (1, ""), r)

    def test_option_errors(self):
        cases = [
            (("-user", "alice", "-where", "a=b"), "-user and -where cannot be given together: choose one of them"),
            (("-where", "a=b", "-group", "x"), "-group and -where cannot be given together: choose one of them"),
            (("-group", "x", "-where", "a=b", "-user", "alice"),
             "-group, -user and -where cannot be given together: choose one of them"),
            (("-where", "department"), 'invalid value "department" for -where: want KEY=VALUE: a field '
             "(email, firstName, lastName, username) or an attribute, and the value it must have"),
            (("-where", "=sales"), 'invalid value "=sales" for -where: want KEY=VALUE: a field '
             "(email, firstName, lastName, username) or an attribute, and the value it must have"),
            (("-where", ""), "flag needs a non-empty value: -where"),
            (("-group", "/"), 'invalid value "/" for -group: want the path of a group, as /staff/dev or staff'),
            (("-group", "/a//b"), 'invalid value "/a//b" for -group: a group path names each group '
             'between single "/", none of them "." or ".."'),
            (("-group", "a/../b"), 'invalid value "a/../b" for -group: a group path names each group '
             'between single "/", none of them "." or ".."'),
        ]
        for args, complaint in cases:
            with self.subTest(args=args):
                r = self.run_tool(*args, "email")
                self.assertEqual((r.rc, r.out, r.err), (2, "", complaint + "\n" + USAGE.format(r.argv0)), r)
        self.assertEqual(self.double.requests, [])


def listing(total=None, bio=""):
    """A server whose search and group list users never listed before, a full page at a time,
    for ever or up to total."""
    def handler(server, conn, request):
        if "/group-by-path/" in request["path"]:
            conn.sendall(response(200, {"id": "g-big", "path": "/big"}))
            return True
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(request["target"]).query)
        first, most = int(query["first"][0]), int(query["max"][0])
        last = first + most if total is None else min(first + most, total)
        conn.sendall(response(200, [{"id": "e-%07d" % i, "username": "e%07d" % i, "enabled": True,
                                     "attributes": {"team": ["blue"], "bio": [bio]}}
                                    for i in range(first, last)]))
        return True
    return handler


class ListingLimits(unittest.TestCase):
    """A selection stops past the records a listing may hold or the bytes kept of them (lowered here
    in the test build's limits file: connect, low-speed and total seconds as usual, then records and bytes)."""

    maxDiff = None

    def setUp(self):
        self.box = Sandbox("tavrin-query")
        self.addCleanup(self.box.close)
        self.server = HostileServer()
        self.addCleanup(self.server.close)
        self.box.config(self.server.endpoint)
        self.box.seal()

    def serve(self, handler, records, kept_bytes):
        self.box.write("etc/tavrin/test-http-limits", "30 1024 60 600 %d %d\n" % (records, kept_bytes))
        for operation in ("user_search", "unknown", "one_group"):
            self.server.handlers[operation] = handler

    def pages_read(self):
        return len([r for r in self.server.requests if "first=" in r["target"]])

    def test_pages_for_ever(self):
        listed = "the server listed more than 1000 records, the most a selection reads; narrow the selection (%s)"
        cases = [
            (("-where", "team=blue"), "user search failed: " + listed % "a -where condition that fewer users meet"),
            (("-group", "/big"), "group's members failed: " + listed % "a group with fewer members"),
        ]
        for args, cause in cases:
            with self.subTest(args=args):
                self.server.requests.clear()
                open(self.box.log_file, "w").close()
                self.serve(listing(), 1000, 1 << 30)
                r = self.box.run(*args, "username")
                self.assertEqual((r.rc, r.out, r.cause()), (3, "", cause), r)
                self.assertEqual(r.entries(), ["Error by receiving user data"], r)
                self.assertEqual(self.pages_read(), 1000 // PAGE + 1)

    def test_bytes_kept_count_what_is_asked_for(self):
        self.serve(listing(total=300, bio="b" * 1000), 1000000, 60000)
        r = self.box.run("-where", "team=blue", "username")
        self.assertEqual((r.rc, r.out.count("result for "), r.err), (0, 300, ""), r)
        self.server.requests.clear()
        r = self.box.run("-where", "team=blue", "username", "bio")
        self.assertEqual((r.rc, r.out, r.cause()), (3, "", "user search failed: the users chosen hold more than 60000 "
                                                       "bytes of the items asked for, the most a selection keeps; "
                                                       "ask for fewer items or narrow the selection (a -where "
                                                       "condition that fewer users meet)"), r)
        self.assertEqual(self.pages_read(), 1)

    def test_a_listing_within_the_limits(self):
        self.serve(listing(total=1000), 1000, 1 << 30)
        r = self.box.run("-group", "/big", "username")
        self.assertEqual((r.rc, r.out.count("result for "), r.err), (0, 1000, ""), r)
        self.assertEqual(self.pages_read(), 1000 // PAGE + 1)
