"""Faults from the server, operation by operation, through both tools: each
case ends with the documented messages and exit status, and the update tool
never sends a PUT except to the ID of the user it looked up."""

import json

from harness import ALICE, ToolCase

AUTH_FAILED = "Error: authentication failed. Make sure the Username and Password are correct\n"
NO_RESPONSE = "Login failed, check the connection, client.Do()"
NOT_200 = "Error: status code is not 200 OK"
UNREADABLE = "Error while reading body"

TRANSPORT = [("drop before status", dict(drop="before_status"), NO_RESPONSE),
             ("drop mid body", dict(drop="mid_body"), UNREADABLE),
             ("short body", dict(short=True), UNREADABLE)]
STATUSES = [("status %d" % s, dict(status=s, body='{"error":"x"}'), NOT_200)
            for s in (401, 403, 404, 500, 502)]
# Answers with status 200 that are no JSON at all.
NOT_JSON = ("not JSON", "<html>", "not JSON: unexpected character at byte 1")
EMPTY = ("empty", "", "not JSON: unexpected end at byte 1")


# Each read of a query run: the exit status and standard output when it fails, the
# entries after the first, how its cause begins, and the answers with status 200
# that are not what the read asks for.
QUERY_READS = [
    ("token", 2, AUTH_FAILED, ["Error by receiving auth data"], "login failed: ",
     [NOT_JSON, ("wrong kinds", '{"access_token":5}', "the answer holds no access token"), EMPTY,
      ("a list", '["t"]', "the answer is not a JSON object")]),
    ("user_search", 3, "", ["Error by receiving user data"], "user search failed: ",
     [NOT_JSON, EMPTY, ("an object", '{"id":"x"}', "the answer is not a JSON list")]),
    ("user_groups", 1, "", ["Error by receiving group data"], "user's groups failed: ",
     [NOT_JSON, EMPTY, ("an object", '{"id":"g"}', "the answer is not a JSON list")]),
    ("one_group", 1, "", [], "group failed: ",
     [NOT_JSON, EMPTY, ("a list", '[{"name":"n"}]', "the answer is not a JSON object")]),
]

WRONG_KINDS = [{"id": ALICE, "username": "alice", "email": {"a": 1}, "firstName": ["x"],
                "attributes": ["department"], "enabled": "yes"}]
# Answers of the right shape whose values are not what they should be: a run reads what it can.
# name, read, answer, items asked for, exit status, standard output, entries (None: not checked)
ODD_ANSWERS = [
    ("no user", "user_search", "[]", ("email", "groups_attributes"), 3, "", ["Error, user_data is empty"]),
    ("user fields of wrong kinds", "user_search", json.dumps(WRONG_KINDS),
     ("email", "firstname", "department", "groups"), 0,
     "result for alice:\nEMAIL=\nFIRSTNAME=\ngroups:admins,id=g-admins\n"
     "groups:engineering,id=g-eng\ngroups:staff,id=g-staff\n", None),
    ("groups of wrong kinds", "user_groups", '[{"id":5,"name":["x"]},{"id":"g-staff","name":"staff"}]',
     ("groups",), 0, "result for alice:\ngroups:,id=\ngroups:staff,id=g-staff\n", None),
    ("group attributes as a list", "one_group", '{"name":"n","attributes":["a"]}',
     ("email", "groups_attributes"), 0, "result for alice:\nEMAIL=alice@example.org\n", None),
    ("group fields of wrong kinds", "one_group", '{"name":5,"attributes":{"a":5}}',
     ("email", "groups_attributes"), 0,
     "result for alice:\nEMAIL=alice@example.org\ngroup_attributes:,attribute:a=5\n", None),
]


class QueryFaults(ToolCase):
    """Faults of the login and of each read, one at a time."""

    def run_case(self, operation, fault, items=("email", "groups_attributes")):
        self.double.state.faults.clear()
        self.double.state.tokens.clear()
        open(self.box.log_file, "w").close()
        self.double.fail(operation, **fault)
        r = self.run_tool("-user", "alice", *items)
        self.assertNoSecrets(r)
        return r

    def test_each_read(self):
        for operation, rc, out, after, cause, bodies in QUERY_READS:
            # Groups are read one by one only after a group list in the brief form.
            self.double.state.brief_groups_only = operation == "one_group"
            for name, fault, first in TRANSPORT + STATUSES:
                with self.subTest(operation, fault=name):
                    r = self.run_case(operation, fault)
                    self.assertEqual((r.rc, r.out), (rc, out), r)
                    self.assertEqual(r.entries(), [first] + after)
            for name, body, why in bodies:
                with self.subTest(operation, answer=name):
                    r = self.run_case(operation, dict(body=body))
                    self.assertEqual((r.rc, r.out), (rc, out), r)
                    self.assertEqual(r.entries(), [UNREADABLE] + after)
                    self.assertEqual(r.cause(), cause + why)

    def test_connection_refused(self):
        self.double.close()
        r = self.run_tool("-user", "alice", "email")
        self.assertEqual((r.rc, r.out), (2, AUTH_FAILED), r)
        self.assertEqual(r.entries(), [NO_RESPONSE, "Error by receiving auth data"])

    def test_odd_answers(self):
        for name, operation, body, items, rc, out, entries in ODD_ANSWERS:
            with self.subTest(name):
                self.double.state.brief_groups_only = operation == "one_group"
                r = self.run_case(operation, dict(body=body), items=items)
                self.assertEqual((r.rc, r.out), (rc, out), r)
                if entries is not None:
                    self.assertEqual(r.entries(), entries, r)


class MergeFaults(ToolCase):
    tool = "tavrin-merge"

    def run_case(self, operation, fault):
        self.double.state.faults.clear()
        open(self.box.log_file, "w").close()
        self.double.fail(operation, **fault)
        self.box.write("in.json", '{"firstName":"Changed"}')
        before = len(self.double.requests)
        r = self.run_tool("-user", "alice", "-filename", "in.json")
        self.assertNoSecrets(r)
        for put in [q for q in self.double.requests[before:] if q["method"] == "PUT"]:
            self.assertEqual(put["path"], "/admin/realms/demo/users/" + ALICE)
        return r

    def test_token(self):
        for name, fault, first in TRANSPORT + STATUSES:
            with self.subTest(name):
                r = self.run_case("token", fault)
                self.assertEqual((r.rc, r.out), (1, AUTH_FAILED), r)
                self.assertEqual(r.entries(), [first, "Error by receiving auth data"])

    def test_user_search(self):
        for name, fault, first in TRANSPORT + STATUSES:
            with self.subTest(name):
                r = self.run_case("user_search", fault)
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.entries(), [first, "Error by receiving user data"])
        for name, body in (("empty", ""), ("empty list", "[]")):
            with self.subTest(name):
                r = self.run_case("user_search", dict(body=body))
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.entries(), [UNREADABLE, "Error by receiving user data"])
        for name, body, cause in (NOT_JSON, ("an object", '{"id":"x"}', "the answer is not a JSON list")):
            with self.subTest(name):
                r = self.run_case("user_search", dict(body=body))
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.entries(), [UNREADABLE, "Error by receiving user data"])
                self.assertEqual(r.cause(), "user search failed: " + cause)
        r = self.run_case("user_search", dict(body='[{"id":7,"username":"alice"}]'))
        self.assertEqual((r.rc, r.out, r.entries()), (1, "Cant get user id\n", ["Error: the user record has no ID"]), r)
        r = self.run_case("user_search", dict(chunked=True))
        self.assertEqual((r.rc, r.out), (0, ""), r)

    def test_update(self):
        r = self.run_case("update", dict(drop="before_status"))
        self.assertEqual((r.rc, r.out), (1, NO_RESPONSE + "\nError by sending data\n"), r)
        self.assertEqual(r.entries(), [NO_RESPONSE])
        for status in (200, 401, 403, 404, 409, 500, 502):
            for extra in ({}, dict(drop="mid_body"), dict(short=True)):
                with self.subTest(status=status, **extra):
                    r = self.run_case("update", dict(status=status, body='{"error":"x"}', **extra))
                    text = "Error: status code is %d " % status
                    self.assertEqual((r.rc, r.out), (1, text + "\nError by sending data\n"), r)
                    self.assertEqual(r.entries(), [text])
        self.assertEqual(self.double.user("demo", ALICE)["firstName"], "Alice")


if __name__ == "__main__":
    import unittest
    unittest.main()
