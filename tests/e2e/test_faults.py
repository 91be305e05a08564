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


class QueryFaultCase(ToolCase):
    def run_case(self, operation, fault, items=("email", "groups_attributes")):
        self.double.state.faults.clear()
        self.double.state.tokens.clear()
        open(self.box.log_file, "w").close()
        self.double.fail(operation, **fault)
        r = self.run_tool("-user", "alice", *items)
        self.assertNoSecrets(r)
        return r


class QueryFaults(QueryFaultCase):
    """Faults of the login and the user search, one at a time."""

    def test_token(self):
        for name, fault, first in TRANSPORT + STATUSES:
            with self.subTest(name):
                r = self.run_case("token", fault)
                self.assertEqual((r.rc, r.out), (2, AUTH_FAILED), r)
                self.assertEqual(r.entries(), [first, "Error by receiving auth data"])
        # A 200 without a usable token is a failed login.
        for name, body, cause in (("not JSON", "<html>", "not JSON: unexpected character at byte 1"),
                                  ("wrong kinds", '{"access_token":5}', "the answer holds no access token"),
                                  ("empty", "", "not JSON: unexpected end at byte 1"),
                                  ("a list", '["t"]', "the answer is not a JSON object")):
            with self.subTest(name):
                r = self.run_case("token", dict(body=body))
                self.assertEqual((r.rc, r.out), (2, AUTH_FAILED), r)
                self.assertEqual(r.entries(), [UNREADABLE, "Error by receiving auth data"])
                self.assertEqual(r.cause(), "login failed: " + cause)

    def test_connection_refused(self):
        self.double.close()
        r = self.run_tool("-user", "alice", "email")
        self.assertEqual((r.rc, r.out), (2, AUTH_FAILED), r)
        self.assertEqual(r.entries(), [NO_RESPONSE, "Error by receiving auth data"])

    def test_user_search(self):
        for name, fault, first in TRANSPORT + STATUSES:
            with self.subTest(name):
                r = self.run_case("user_search", fault)
                self.assertEqual((r.rc, r.out), (3, ""), r)
                self.assertEqual(r.entries(), [first, "Error by receiving user data"])
        for name, body, cause in (("not JSON", "<html>", "not JSON: unexpected character at byte 1"),
                                  ("empty", "", "not JSON: unexpected end at byte 1"),
                                  ("an object", '{"id":"x"}', "the answer is not a JSON list")):
            with self.subTest(name):
                r = self.run_case("user_search", dict(body=body))
                self.assertEqual((r.rc, r.out), (3, ""), r)
                self.assertEqual(r.entries(), [UNREADABLE, "Error by receiving user data"])
                self.assertEqual(r.cause(), "user search failed: " + cause)
        r = self.run_case("user_search", dict(body="[]"))
        self.assertEqual((r.rc, r.out, r.entries()), (3, "", ["Error, user_data is empty"]), r)
        wrong = [{"id": ALICE, "username": "alice", "email": {"a": 1}, "firstName": ["x"],
                  "attributes": ["department"], "enabled": "yes"}]
        r = self.run_case("user_search", dict(body=json.dumps(wrong)),
                          items=("email", "firstname", "department", "groups"))
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out, "result for alice:\nEMAIL=\nFIRSTNAME=\ngroups:admins,id=g-admins\n"
                                "groups:engineering,id=g-eng\ngroups:staff,id=g-staff\n")


class QueryGroupFaults(QueryFaultCase):
    """Faults of the group reads, one at a time."""

    def test_user_groups(self):
        for name, fault, first in TRANSPORT + STATUSES:
            with self.subTest(name):
                r = self.run_case("user_groups", fault)
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.entries(), [first, "Error by receiving group data"])
        for name, body, cause in (("not JSON", "<html>", "not JSON: unexpected character at byte 1"),
                                  ("empty", "", "not JSON: unexpected end at byte 1"),
                                  ("an object", '{"id":"g"}', "the answer is not a JSON list")):
            with self.subTest(name):
                r = self.run_case("user_groups", dict(body=body))
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.entries(), [UNREADABLE, "Error by receiving group data"])
                self.assertEqual(r.cause(), "user's groups failed: " + cause)
        r = self.run_case("user_groups", dict(body='[{"id":5,"name":["x"]},{"id":"g-staff","name":"staff"}]'),
                          items=("groups",))
        self.assertEqual((r.rc, r.out), (0, "result for alice:\ngroups:,id=\ngroups:staff,id=g-staff\n"), r)

    def test_one_group(self):
        # Groups are read one by one only after a group list in the brief form.
        self.double.state.brief_groups_only = True
        for name, fault, first in TRANSPORT + STATUSES:
            with self.subTest(name):
                r = self.run_case("one_group", fault)
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.entries(), [first])
        for name, body, cause in (("not JSON", "<html>", "not JSON: unexpected character at byte 1"),
                                  ("empty", "", "not JSON: unexpected end at byte 1"),
                                  ("a list", '[{"name":"n"}]', "the answer is not a JSON object")):
            with self.subTest(name):
                r = self.run_case("one_group", dict(body=body))
                self.assertEqual((r.rc, r.out), (1, ""), r)
                self.assertEqual(r.entries(), [UNREADABLE])
                self.assertEqual(r.cause(), "group failed: " + cause)
        for name, body in (("attributes as a list", '{"name":"n","attributes":["a"]}'),
                           ("wrong kinds", '{"name":5,"attributes":{"a":5}}')):
            with self.subTest(name):
                self.double.state.faults.clear()
                r = self.run_case("one_group", dict(body=body))
                self.assertEqual(r.rc, 0, r)
                self.assertTrue(r.out.startswith("result for alice:\nEMAIL=alice@example.org\n"), r)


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
        for name, body, cause in (("not JSON", "<html>", "not JSON: unexpected character at byte 1"),
                                  ("an object", '{"id":"x"}', "the answer is not a JSON list")):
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
