"""An identity server that misbehaves on purpose, for the hostile-server tests:
it speaks HTTP/1.1 by hand over raw sockets, so that an answer can be anything
(endless, compressed without being asked, cut after the status line, a token
holding a line break), and records every request and connection.

Each operation (token, user_search, user, user_groups, one_group, update) answers
normally unless a handler is set for it: handler(server, conn, request) writes
whatever it likes and returns False to close the connection."""

import json
import socket
import threading
import urllib.parse

TOKEN = "eyJhostile-token"
ALICE = {"id": "a1", "username": "alice", "enabled": True, "email": "alice@example.org",
         "firstName": "Alice", "attributes": {"department": ["sales"]}}


def response(status, body=b"", headers=(), reason="OK"):
    if isinstance(body, (dict, list)):
        body = json.dumps(body).encode()
    elif isinstance(body, str):
        body = body.encode()
    lines = ["HTTP/1.1 %d %s" % (status, reason)] + list(headers)
    if not any(h.lower().startswith(("content-length:", "transfer-encoding:")) for h in headers):
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


class HostileServer:
    def __init__(self, users=None, groups=None):
        self.users = [dict(ALICE)] if users is None else users
        self.groups = groups if groups is not None else [{"id": "g1", "name": "staff"}]
        self.handlers = {}
        self.requests = []
        self.connections = 0
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.endpoint = "http://127.0.0.1:%d" % self.port
        self.closing = False
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def close(self):
        self.closing = True
        try:
            self.sock.close()
        except OSError:
            pass

    def accept_loop(self):
        while not self.closing:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def count(self, operation):
        with self.lock:
            return sum(1 for r in self.requests if r["operation"] == operation)

    def read_request(self, f):
        line = f.readline()
        if not line:
            return None
        method, target, _ = line.decode("latin-1").split(" ", 2)
        headers = []
        while True:
            h = f.readline().decode("latin-1")
            if h in ("\r\n", "\n", ""):
                break
            headers.append(h.rstrip("\r\n"))
        length = 0
        for h in headers:
            if h.lower().startswith("content-length:"):
                length = int(h.split(":", 1)[1])
        body = f.read(length) if length else b""
        path = urllib.parse.urlsplit(target).path
        if path.endswith("/protocol/openid-connect/token"):
            operation = "token"
        elif method == "PUT":
            operation = "update"
        elif path.endswith("/groups") and "/users/" in path:
            operation = "user_groups"
        elif "/groups/" in path:
            operation = "one_group"
        elif "/users/" in path and not path.endswith("/users/"):
            operation = "user"
        elif "/users" in path:
            operation = "user_search"
        else:
            operation = "unknown"
        return {"method": method, "target": target, "path": path, "headers": headers, "body": body,
                "operation": operation}

    def serve(self, conn):
        f = conn.makefile("rb")
        try:
            while True:
                request = self.read_request(f)
                if request is None:
                    return
                with self.lock:
                    self.requests.append(request)
                handler = self.handlers.get(request["operation"])
                keep = handler(self, conn, request) if handler else self.normal(conn, request)
                if keep is False:
                    return
        except (OSError, ValueError):
            return
        finally:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    def normal(self, conn, request):
        op = request["operation"]
        if op == "token":
            conn.sendall(response(200, {"access_token": TOKEN, "token_type": "Bearer"}))
        elif op == "user_search":
            conn.sendall(response(200, self.users))
        elif op == "user_groups":
            conn.sendall(response(200, self.groups))
        elif op == "one_group":
            conn.sendall(response(200, {"name": "staff", "attributes": {"floor": ["2"]}}))
        elif op == "user":
            found = [u for u in self.users if u.get("id") == request["path"].rsplit("/", 1)[1]]
            conn.sendall(response(200, found[0]) if found else response(404, {"error": "User not found"}))
        elif op == "update":
            # Stored as sent, so that a read-back finds what was written.
            rep = json.loads(request["body"])
            for user in self.users:
                if user.get("id") == request["path"].rsplit("/", 1)[1]:
                    user.update({k: v for k, v in rep.items() if v is not None})
            conn.sendall(response(204))
        else:
            conn.sendall(response(404, {"error": "not found"}, reason="Not Found"))
        return True
