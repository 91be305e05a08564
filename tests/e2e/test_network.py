"""Redirects, proxies and TLS, end to end."""

import http.client
import os
import select
import shutil
import socket
import subprocess
import threading
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import KeycloakDouble, ToolCase, sample_fixture
from test_ca import make_test_ca, openssl


class ForwardProxy:
    """A plain HTTP forward proxy on 127.0.0.1, with CONNECT tunnels, that records
    what passes through it."""

    def __init__(self):
        proxy = self
        self.requests = []

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def forward(self):
                length = int(self.headers.get("Content-Length", "0") or 0)
                body = self.rfile.read(length) if length else None
                proxy.requests.append((self.command, self.path))
                target = urllib.parse.urlsplit(self.path)
                conn = http.client.HTTPConnection(target.hostname, target.port)
                path = target.path + ("?" + target.query if target.query else "")
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() not in ("proxy-connection", "connection", "host")}
                conn.request(self.command, path, body=body, headers=headers)
                answer = conn.getresponse()
                data = answer.read()
                self.send_response(answer.status)
                for k, v in answer.getheaders():
                    if k.lower() not in ("transfer-encoding", "content-length", "connection"):
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                conn.close()

            do_GET = do_POST = do_PUT = forward

            def do_CONNECT(self):
                proxy.requests.append((self.command, self.path))
                host, port = self.path.rsplit(":", 1)
                upstream = socket.create_connection((host, int(port)))
                self.send_response(200, "Connection established")
                self.end_headers()
                self.wfile.flush()
                sockets = [self.connection, upstream]
                while True:
                    ready, _, _ = select.select(sockets, [], [])
                    for r in ready:
                        data = r.recv(65536)
                        if not data:
                            upstream.close()
                            self.close_connection = True
                            return
                        (upstream if r is self.connection else self.connection).sendall(data)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Redirects(ToolCase):
    def test_redirect_to_another_host_drops_the_authorization(self):
        with KeycloakDouble(sample_fixture(), address="127.0.0.2") as other:
            target = "http://127.0.0.2:%d/admin/realms/demo/users/?username=alice" % other.port
            self.double.fail("user_search", status=302, body="", headers={"Location": target})
            r = self.run_tool("-user", "alice", "email")
            self.assertEqual(r.rc, 3, r)
            self.assertEqual(r.entries(), ["Error: status code is not 200 OK",
                                                "Error by receiving user data"])
            followed, = other.requests
            self.assertNotIn("Authorization", followed["headers"])
            self.assertNoSecrets(r)

    def test_redirect_on_the_same_host_is_followed(self):
        target = "/admin/realms/demo/users?username=alice&exact=true&enabled=true"
        self.double.fail("user_search", status=301, body="", headers={"Location": target}, times=1)
        r = self.run_tool("-user", "alice", "email")
        self.assertEqual((r.rc, r.out), (0, "result for alice:\nEMAIL=alice@example.org\n"), r)
        self.assertEqual(self.double.requests[-2]["path"], target)
        self.assertIn("Authorization", self.double.requests[-2]["headers"])

    def test_redirect_loop_ends_after_ten_hops(self):
        loop = "/admin/realms/demo/users/?username=alice&exact=true&enabled=true"
        self.double.fail("user_search", status=302, body="", headers={"Location": loop})
        r = self.run_tool("-user", "alice", "email")
        self.assertEqual((r.rc, r.out), (3, ""), r)
        self.assertEqual(r.entries(), ["Login failed, check the connection, client.Do()",
                                            "Error by receiving user data"])
        self.assertEqual(len(self.admin_requests()), 11)

    def test_redirect_to_another_scheme_is_refused(self):
        self.double.fail("user_search", status=302, body="", headers={"Location": "file:///etc/passwd"})
        r = self.run_tool("-user", "alice", "email")
        self.assertEqual(r.rc, 3, r)
        self.assertEqual(r.entries()[0], "Login failed, check the connection, client.Do()")


class Proxies(ToolCase):
    def setUp(self):
        super().setUp()
        self.proxy = ForwardProxy()
        self.addCleanup(self.proxy.close)

    def test_http_proxy_is_used(self):
        r = self.run_tool("-user", "alice", "email",
                          env={"http_proxy": "http://127.0.0.1:%d" % self.proxy.port})
        self.assertEqual((r.rc, r.out), (0, "result for alice:\nEMAIL=alice@example.org\n"), r)
        self.assertEqual([m for m, _ in self.proxy.requests], ["POST", "GET", "POST"])
        self.assertTrue(all(p.startswith(self.double.endpoint) for _, p in self.proxy.requests))

    def test_no_proxy_goes_direct(self):
        r = self.run_tool("-user", "alice", "email",
                          env={"http_proxy": "http://127.0.0.1:%d" % self.proxy.port,
                               "no_proxy": "127.0.0.1"})
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.proxy.requests, [])
        self.assertEqual(len(self.double.requests), 3)


class Tls(ToolCase):
    """HTTPS against a test CA. Trusting it needs the system's trust store
    replaced, which is only done inside a private mount namespace, as root."""

    def setUp(self):
        super().setUp()
        d = self.tls_dir = self.box.path("tls")
        make_test_ca(d)
        p = lambda n: os.path.join(d, n)  # noqa: E731
        # A certificate directory that finds the test CA by its subject hash and
        # has no bundle file: a run that loaded the bundle would fail.
        os.makedirs(p("certs"))
        shutil.copy(p("ca.pem"), os.path.join(p("certs"), "tavrin-test-ca.pem"))
        openssl("rehash", p("certs"))

    def private_trust(self, source="bundle.pem", target="/etc/ssl/certs/ca-certificates.crt"):
        """A wrapper that runs the tool with source (in the test's TLS directory)
        mounted over target; by default the bundle file holds only the test CA."""
        if os.geteuid() != 0:
            self.skipTest("trusting a test CA needs root for a private mount namespace")
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no private mount namespace here: " + probe.stderr.decode().strip())
        return ["unshare", "-m", "--propagation", "private", "sh", "-c",
                'mount --bind "$0" "$1" && shift && exec "$@"',
                os.path.join(self.tls_dir, source), target]

    def https_double(self, name):
        p = os.path.join(self.tls_dir, name)
        return KeycloakDouble(sample_fixture(), tls=(p + ".pem", p + ".key"))

    def test_certificate_from_a_trusted_ca(self):
        cases = [("only in the bundle file", self.private_trust()),
                 ("only in the hashed directory", self.private_trust("certs", "/etc/ssl/certs"))]
        for where, wrapper in cases:
            with self.subTest(where), self.https_double("right") as tls:
                self.box.config(tls.endpoint)
                r = self.run_tool("-user", "alice", "email", "groups", wrapper=wrapper)
                self.assertEqual((r.rc, r.out, r.err), (0, "result for alice:\nEMAIL=alice@example.org\n"
                                                        "groups:admins,id=g-admins\ngroups:engineering,id=g-eng\n"
                                                        "groups:staff,id=g-staff\n", ""), r)
                self.assertEqual(tls.connections, 1)
                self.assertEqual(len(tls.requests), 4)

    def test_ca_only_in_the_bundle_file_through_a_proxy(self):
        wrapper = self.private_trust()
        proxy = ForwardProxy()
        self.addCleanup(proxy.close)
        with self.https_double("right") as tls:
            self.box.config(tls.endpoint)
            r = self.run_tool("-user", "alice", "email", wrapper=wrapper,
                              env={"https_proxy": "http://127.0.0.1:%d" % proxy.port})
            self.assertEqual((r.rc, r.out), (0, "result for alice:\nEMAIL=alice@example.org\n"), r)
            self.assertEqual(len(tls.requests), 3)
            # The handshake with the hashed directory failed, the one with the bundle passed.
            self.assertEqual(proxy.requests, [("CONNECT", "127.0.0.1:%d" % tls.port)] * 2)

    def test_no_second_handshake_after_a_request_went_out(self):
        # The search was sent and answered with a redirect; trying again would send it twice.
        wrapper = self.private_trust()
        with self.https_double("right") as tls:
            target = tls.endpoint + "/admin/realms/demo/users/?username=alice&exact=true&enabled=true"
            self.double.fail("user_search", status=302, body="", headers={"Location": target})
            r = self.run_tool("-user", "alice", "email", wrapper=wrapper)
            self.assertEqual((r.rc, r.out), (3, ""), r)
            self.assertEqual(r.entries()[:2], ["Login failed, check the connection, client.Do()",
                                               "Error by receiving user data"])
            self.assertEqual(len([q for q in self.double.requests if "/users/" in q["path"]]), 1)
            self.assertEqual(tls.requests, [])

    def test_certificate_for_another_host_is_refused(self):
        wrapper = self.private_trust()
        with self.https_double("wrong") as tls:
            self.box.config(tls.endpoint)
            r = self.run_tool("-user", "alice", "email", wrapper=wrapper)
            self.assertEqual(r.rc, 2, r)
            self.assertEqual(r.entries(), ["Login failed, check the connection, client.Do()",
                                                "Error by receiving auth data"])
            self.assertEqual(tls.requests, [])

    def test_certificate_from_an_unknown_ca_is_refused(self):
        with self.https_double("right") as tls:
            self.box.config(tls.endpoint)
            r = self.run_tool("-user", "alice", "email")
            self.assertEqual(r.rc, 2, r)
            self.assertEqual(r.entries(), ["Login failed, check the connection, client.Do()",
                                                "Error by receiving auth data"])
            self.assertEqual(tls.requests, [])


if __name__ == "__main__":
    unittest.main()
