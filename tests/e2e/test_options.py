"""The options beyond the seed's, end to end against the double: -realm and
-version of both tools, and -version of tavrin-seal."""

import os
import re
import unittest

from harness import ALICE, Sandbox, ToolCase, sample_fixture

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
            ("after an item name it is an item", ["-user", "alice", "email", "-version"], 1, False),
            ("not a boolean", ["-version=yes"], 2, False),
        ]
        for tool in TOOLS:
            for name, args, rc, printed in cases:
                if tool == "tavrin-seal" and "email" in args:
                    continue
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
        self.assertEqual(r.cause(), "user search failed: status 404 (Realm not found.)")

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


if __name__ == "__main__":
    unittest.main()
