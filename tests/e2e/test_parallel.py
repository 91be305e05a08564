"""Many requests in flight (-parallel): the same bytes as one at a time, and never more than asked for."""

import unittest

from harness import ToolCase, sample_fixture
from keycloak_double import Chaos, KeycloakDouble
from test_query import USAGE

USERS = 60


def many_fixture(brief_groups_only=False):
    f = sample_fixture()
    realm = f["realms"]["demo"]
    realm["groups"] += [
        {"id": "g-blue", "name": "blue", "path": "/teams/blue", "attributes": {"colour": ["blue"]}},
        {"id": "g-red", "name": "red", "path": "/teams/red", "attributes": {"colour": ["red"], "floor": ["4"]}},
        # Two groups of one name: their report lines collapse, with a warning for each user.
        {"id": "g-red-2", "name": "red", "path": "/other/red", "attributes": {"colour": ["dark red"]}},
    ]
    for i in range(USERS):
        groups = ["g-blue"] if i % 2 else ["g-red"]
        if i % 7 == 0:
            groups.append("g-red-2")
        realm["users"].append({
            "id": "p-%03d" % i, "username": "p%03d" % i, "enabled": i % 11 != 3, "firstName": "P",
            "email": "p%03d@example.org" % i, "attributes": {"team": ["many"], "seat": [str(i)]},
            "groups": groups})
    f["brief_groups_only"] = brief_groups_only
    return f


# Runs whose bytes must not depend on -parallel: the selectors, each report format, -keep-going.
QUERY_RUNS = [
    ("-where", "team=many", "username", "seat", "groups", "groups_attributes"),
    ("-keep-going", "-where", "team=many", "seat", "groups_attributes"),
    ("-format", "json", "-keep-going", "-where", "team=many", "seat", "groups"),
    ("-format", "csv", "-where", "team=many", "username", "groups_attributes"),
    ("-include-disabled", "-group", "/teams/blue", "seat", "groups"),
    ("-keep-going", "-all", "username", "groups_attributes"),
    ("-search", "p0", "email", "groups"),
    ("-keep-going", "-format", "json", "-where", "team=many", "roles", "groups"),
    ("-keep-going", "-user", ",".join("p%03d" % i for i in range(0, USERS, 3)), "seat", "groups"),
]


class Parallel(ToolCase):
    maxDiff = None

    def fixture(self):
        return many_fixture()

    def run_against(self, fixture, chaos, args):
        """The run's result on a fresh double, and the double's state after it."""
        double = KeycloakDouble(fixture)
        double.__enter__()
        self.addCleanup(double.close)
        double.state.chaos = chaos
        self.box.config(double.endpoint)
        # Each run's log alone, as each run's standard error.
        open(self.box.log_file, "w").close()
        r = self.run_tool(*args)
        return (r.rc, r.out, r.err, r.log_messages()), double.state

    def assert_same_bytes(self, fixture, args, seeds=(1, 2, 3)):
        for seed in seeds:
            with self.subTest(args=args, seed=seed):
                chaos = Chaos(seed, delay=0.004, fail_rate=0.0 if seed == 1 else 0.03)
                one, _ = self.run_against(fixture, chaos, ("-parallel", "1") + args)
                eight, state = self.run_against(fixture, chaos, ("-parallel", "8") + args)
                self.assertEqual(one, eight)
                self.assertLessEqual(state.most_in_flight, 8)
                self.assertEqual(state.token_not_alone, 0)

    def test_query_reports_the_same_bytes_one_at_a_time_and_eight_in_flight(self):
        for args in QUERY_RUNS:
            self.assert_same_bytes(self.fixture(), args)

    def test_groups_read_one_by_one_from_an_old_server(self):
        self.assert_same_bytes(many_fixture(brief_groups_only=True),
                               ("-where", "team=many", "seat", "groups_attributes"), seeds=(1, 2))

    def test_requests_in_flight_stay_within_the_bound(self):
        # Every answer waits, so that the run keeps as many in flight as it may.
        self.double.state.delay = 0.02
        for n, most in ((1, 1), (4, 4)):
            with self.subTest(parallel=n):
                self.double.state.most_in_flight = 0
                before = self.double.connections
                r = self.run_tool("-parallel", str(n), "-where", "team=many", "groups")
                self.assertEqual(r.rc, 0, r)
                self.assertEqual(self.double.state.most_in_flight, most)
                # HTTP/1.1 takes a connection for each request in flight, and keeps each.
                self.assertLessEqual(self.double.connections - before, most)
                self.assertEqual(self.double.state.token_not_alone, 0)

    def test_a_selection_has_eight_in_flight_unless_told_otherwise(self):
        self.double.state.delay = 0.02
        r = self.run_tool("-where", "team=many", "groups")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.double.state.most_in_flight, 8)
        # A list of names keeps its one request at a time.
        self.double.state.most_in_flight = 0
        r = self.run_tool("-keep-going", "-user", ",".join("p%03d" % i for i in range(20)), "groups")
        self.assertEqual(r.rc, 3, r)
        self.assertEqual(self.double.state.most_in_flight, 1)

    def test_a_busy_server_gets_fewer_requests_and_its_reads_again(self):
        args = ("-where", "team=many", "groups")
        calm = self.run_tool("-parallel", "1", *args)
        self.double.fail("user_groups", status=503, headers={"Retry-After": "0"}, times=3)
        busy = self.run_tool("-parallel", "8", *args)
        self.assertEqual((busy.rc, busy.out, busy.err), (calm.rc, calm.out, calm.err), busy)

    def test_a_read_that_lost_its_connection_is_sent_again_once(self):
        args = ("-where", "team=many", "groups")
        calm = self.run_tool("-parallel", "1", *args)
        self.double.state.delay = 0.01
        self.double.fail("user_groups", drop="before_status", times=1, skip=2)
        r = self.run_tool("-parallel", "8", *args)
        self.assertEqual((r.rc, r.out, r.err), (calm.rc, calm.out, calm.err), r)

    def test_option_errors(self):
        for value in ("0", "33", "eight", "8x", "-1", ""):
            with self.subTest(value=value):
                r = self.run_tool("-parallel", value, "-all", "groups")
                complaint = ('flag needs a non-empty value: -parallel' if value == "" else
                             'invalid value "%s" for -parallel: give a number from 1 to 32' % value)
                self.assertEqual((r.rc, r.out, r.err), (2, "", complaint + "\n" + USAGE.format(r.argv0)))


if __name__ == "__main__":
    unittest.main()
