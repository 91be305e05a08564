"""A small client of the server's own admin REST API (urllib only), used to
seed the test realm and to read back what the server stored. It never runs
the tools under test."""

import json
import time
import urllib.error
import urllib.parse
import urllib.request


class ApiError(Exception):
    def __init__(self, method, path, status, body):
        super().__init__("%s %s: %s %s" % (method, path, status, body[:300]))
        self.status = status
        self.body = body


class AdminApi:
    """Admin API calls as the master realm's admin through admin-cli; logs in
    again before the access token (60 s on master, less when the suite makes it
    short) runs out, ending the session of the token it replaces. The sessions
    it holds are in sessions, so that a count of the server's sessions can
    leave them out."""

    def __init__(self, base, username, password, context=None):
        self.base = base.rstrip("/")
        self.username = username
        self.password = password
        self.context = context
        self.token = None
        self.expires = 0.0
        self.calls = 0
        self.refresh = None
        self.sessions = set()

    def openid(self, realm, endpoint, fields):
        """Posts a form to one of a realm's OpenID Connect endpoints ("token", "logout");
        returns (status, body)."""
        req = urllib.request.Request(self.base + "/realms/%s/protocol/openid-connect/%s" % (realm, endpoint),
                                     data=urllib.parse.urlencode(fields).encode(), method="POST")
        try:
            with urllib.request.urlopen(req, context=self.context, timeout=120) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def login(self, username=None, password=None, realm="master"):
        """A password-grant login; returns (status, decoded body)."""
        status, body = self.openid(realm, "token", {"client_id": "admin-cli", "grant_type": "password",
                                                    "username": username or self.username,
                                                    "password": password or self.password})
        return status, json.loads(body or b"{}")

    def logout(self, refresh_token, realm="master"):
        """Ends the session of a refresh token; returns the status."""
        return self.openid(realm, "logout", {"client_id": "admin-cli", "refresh_token": refresh_token})[0]

    def bearer(self):
        if self.token is None or time.monotonic() > self.expires:
            status, body = self.login()
            if status != 200:
                raise ApiError("POST", "token", status, json.dumps(body))
            if self.refresh is not None:
                self.logout(self.refresh)
            self.token = body["access_token"]
            self.refresh = body.get("refresh_token")
            self.sessions.add(body.get("session_state"))
            lifetime = min(body.get("expires_in", 60), 60)
            self.expires = time.monotonic() + lifetime - min(15, lifetime / 2)
        return self.token

    def call(self, method, path, body=None, expect=(200, 201, 204)):
        """Returns (status, decoded body or None, headers)."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Authorization", "Bearer " + self.bearer())
        if data is not None:
            req.add_header("Content-Type", "application/json")
        self.calls += 1
        try:
            with urllib.request.urlopen(req, context=self.context, timeout=120) as answer:
                raw = answer.read()
                status, headers = answer.status, answer.headers
        except urllib.error.HTTPError as e:
            raw, status, headers = e.read(), e.code, e.headers
        if expect and status not in expect:
            raise ApiError(method, path, status, raw.decode(errors="replace"))
        return status, (json.loads(raw) if raw else None), headers

    def get(self, path):
        return self.call("GET", path)[1]

    def put(self, path, body):
        return self.call("PUT", path, body)[0]

    def post(self, path, body):
        """POST; returns the ID at the end of the Location header, if any."""
        _, _, headers = self.call("POST", path, body)
        location = headers.get("Location") or ""
        return location.rstrip("/").rsplit("/", 1)[-1] if location else None

    def delete(self, path):
        return self.call("DELETE", path)[0]
