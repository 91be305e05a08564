#!/usr/bin/env python3
"""A small stand-in for the identity server's token endpoint and admin REST
interface, for the tools' tests, demo and benchmark.

Seeded from a fixture (see sample_realm.json); answers the operations the tools
use as the real server does, records every request and TCP connection, and can
be told to misbehave for one operation (chosen status and body, chunked or
short bodies, dropped connections). The user's groups come in the full form
only when asked for ("briefRepresentation=false"), unless the double plays an
old server that ignores the query (state.brief_groups_only); state.delay makes
every answer wait, like a server farther away, and state.method_delays
those of one method (a slow update). Each password login opens a
session, ended by the logout endpoint with its refresh token, and renewed with
the refresh-token grant; access tokens run out after state.token_lifespan
seconds, as the answer's expires_in says (state.open_sessions() counts what is
left); state.restart() forgets every session and token, state.restart_countdown
does so just before a later request, and state.tokens_refused refuses every
admin request with 401.

state.chaos (a Chaos) gives every request a random delay and every admin read
a random failure, both drawn from the seed and the request alone, so that the
same requests meet the same fate in any order and on any connection.
state.most_in_flight is the most requests the double was handling at once, and
state.token_not_alone counts the token and logout requests that were handled
beside another request.

Clients with service accounts (fixture "clients", or state.clients) log in
with the client credentials grant at their own realm's token endpoint and are
answered as the real server answers: an access token that carries the
service account's roles (resource_access, in a token whose middle part is
JSON), no refresh token and no session, unless the client asks for refresh
tokens ("refresh_tokens"), whose grant, renewal and logout then need its
secret. A client's rights come from "rights", {realm: [roles]}, as the
admin's do, but a realm it holds no roles in is closed to it, and a client of
a realm other than master reaches that realm only.

Beyond the record, a user has group memberships, role mappings (the realm's
roles by name in the fixture's "roles", its clients in "clients", each with
its "roles"; a user's "realmRoles" and "clientRoles" name those it holds,
besides the realm's default roles that every user holds; a group's "realmRoles" and
"clientRoles" likewise, held by its members and those of its subgroups; the
realm's "composites", {ROLE or CLIENT/ROLE: [roles held with it]}), sessions (the
fixture's "sessions" and "offlineSessions" counts) that POST users/ID/logout
ends, offline ones excepted as on the real server, and a password that
reset-password sets, refused by the realm's "passwordMinLength" as the
server's password policy refuses it. The double keeps these in the user's
keys that begin with "_", which no answer shows. POST users creates a user (201
with its URL in Location; 409 for a name or e-mail address another user has;
disabled when the body lacks "enabled", as on the real server) and DELETE
users/ID deletes one.

Used in-process by the tests (KeycloakDouble) or as a program:
    keycloak_double.py --fixture F --port-file P [--cert C --key K]
"""

import argparse
import base64
import copy
import json
import os
import random
import re
import secrets
import socket
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK_THRESHOLD = 8192

# Keys of the user representation the server knows; PUT bodies with others are refused.
USER_KEYS = {
    "id", "createdTimestamp", "username", "enabled", "totp", "emailVerified", "firstName",
    "lastName", "email", "federationLink", "serviceAccountClientId", "attributes",
    "credentials", "disableableCredentialTypes", "requiredActions", "federatedIdentities",
    "socialLinks", "realmRoles", "clientRoles", "clientConsents", "notBefore",
    "applicationRoles", "groups", "access", "self", "origin",
}
LIST_KEYS = {"disableableCredentialTypes", "requiredActions", "credentials", "realmRoles",
             "groups", "federatedIdentities", "socialLinks", "clientConsents"}
SCALAR_KEYS = {"createdTimestamp", "enabled", "totp", "emailVerified", "notBefore"}


class Fault:
    """What one operation does instead of answering normally."""

    def __init__(self, status=None, body=None, chunked=None, drop=None, short=False,
                 content_type="application/json", times=None, headers=None, skip=0, echo=None):
        self.status = status          # a status to answer with
        self.body = body              # bytes or text to send instead
        self.chunked = chunked        # True/False forces the framing
        self.drop = drop              # "before_status" or "mid_body"
        self.short = short            # declare more bytes than are sent
        self.content_type = content_type
        self.times = times            # None: every time; n: the next n requests
        self.skip = skip              # requests answered normally before the fault starts
        self.headers = headers or {}
        # "body": an error body quoting the request's body and Authorization header, as a
        # server or proxy that echoes its input sends; "location": a redirect to another
        # host with the request's body as its query.
        self.echo = echo


class Chaos:
    """Random delays and failures, each drawn from the seed and the request's method and path."""

    def __init__(self, seed, delay=0.0, fail_rate=0.0, statuses=(500, 403, 404)):
        self.seed = seed
        self.delay = delay            # the longest delay, in seconds
        self.fail_rate = fail_rate    # the share of admin reads answered with a failure
        self.statuses = statuses

    def fate(self, method, path):
        """(seconds to wait, status to fail with or None) for a request."""
        draw = random.Random("%s %s %s" % (self.seed, method, path))
        delay = draw.random() * self.delay
        admin_read = method == "GET" and "/admin/" in path
        if admin_read and draw.random() < self.fail_rate:
            return delay, draw.choice(self.statuses)
        return delay, None


class State:
    def __init__(self, fixture):
        fixture = copy.deepcopy(fixture)
        admin = fixture.get("admin", {})
        self.admin_user = admin.get("username", "admin")
        self.admin_password = admin.get("password", "")
        # {realm: [roles of its admin client]}: the admin's rights in each realm named;
        # in realms not named (and without "rights" at all) the admin may do everything.
        self.admin_rights = admin.get("rights", {})
        self.base_path = fixture.get("base_path", "")
        self.version = fixture.get("server_version", 26)
        self.providers = set(fixture.get("storage_providers", []))
        self.realms = {}
        for name, realm in fixture.get("realms", {}).items():
            users = {}
            for u in realm.get("users", []):
                users[u["id"]] = u
            groups = {g["id"]: g for g in realm.get("groups", [])}
            roles, clients = realm_roles_and_clients(name, realm)
            for u in users.values():
                seed_lifecycle(u, name, roles, clients)
            for g in groups.values():
                g["_roles"] = role_ids(g, roles, clients)
            composites = {role_id(text, roles, clients): {role_id(t, roles, clients) for t in parts}
                          for text, parts in realm.get("composites", {}).items()}
            # "profile": {"unmanagedAttributePolicy": ..., "declared": [names]}; without it
            # every attribute is shown and stored, as with the policy ENABLED.
            self.realms[name] = {"users": users, "groups": groups, "profile": realm.get("profile"),
                                 "version": self.version,
                                 "editUsernameAllowed": realm.get("editUsernameAllowed", False),
                                 "roles": roles, "clients": clients, "composites": composites,
                                 "passwordMinLength": realm.get("passwordMinLength", 0)}
        # {client ID: {"realm", "secret", "enabled", "service_account", "public",
        # "refresh_tokens", "rights"}}: the clients that may use the client credentials grant.
        self.clients = {}
        for c in fixture.get("clients", []):
            self.add_client(**c)
        # Access token -> (session ID, when it runs out, client ID or None for the admin);
        # refresh token -> session ID.
        self.tokens = {}
        self.refresh_tokens = {}
        # Session ID -> True while the session is open.
        self.sessions = {}
        self.token_lifespan = 60
        self.requests = []
        self.connections = 0
        self.faults = {}
        # Seconds every request waits before it is handled, like a server farther away.
        self.delay = 0.0
        # Seconds the requests of one method wait besides, after they are recorded: {"PUT": 0.5}.
        self.method_delays = {}
        # An old server answers the user's groups in the brief form whatever the query asks.
        self.brief_groups_only = fixture.get("brief_groups_only", False)
        # Set: every admin request is refused with 401, whatever its token.
        self.tokens_refused = False
        # n: the double restarts (restart()) just before it handles its n-th request from now.
        self.restart_countdown = None
        # Called with each request's path before the request is handled.
        self.on_request = None
        # Keys of an update's user fields that the double accepts and does not store, as a
        # server whose user profile or provider keeps them read-only.
        self.unkept_fields = set()
        self.chaos = None
        self.in_flight = 0
        self.most_in_flight = 0
        self.token_in_flight = 0
        self.token_not_alone = 0
        self.lock = threading.Lock()

    def add_client(self, client_id, secret, realm="master", rights=None, enabled=True,
                   service_account=True, public=False, refresh_tokens=False):
        with self.lock:
            self.clients[client_id] = {"realm": realm, "secret": secret, "enabled": enabled,
                                       "service_account": service_account, "public": public,
                                       "refresh_tokens": refresh_tokens, "rights": rights or {}}

    def client_roles(self, client_id, realm_name):
        """The roles a client's token carries for a realm: those of realm-management in its
        own realm, of REALM-realm in master; None where its token reaches no realm."""
        client = self.clients[client_id]
        if client["realm"] != "master" and client["realm"] != realm_name:
            return None
        return list(client["rights"].get(realm_name, []))

    def may(self, realm_name, right, client_id=None):
        """Whether the admin (or the service account of client_id) holds a right in a realm:
        "any" (some admin role), "query", "view" or "manage" (users), "realm" (to view the
        realm, its roles among it), "clients" (to view them) or "groups" (to query them), as
        the roles of the realm's admin client grant them."""
        if client_id is not None:
            roles = self.client_roles(client_id, realm_name) or []
        else:
            roles = self.admin_rights.get(realm_name)
        if roles is None:
            return True
        grants = {"any": bool(roles),
                  "query": bool({"query-users", "view-users", "manage-users"} & set(roles)),
                  "view": bool({"view-users", "manage-users"} & set(roles)),
                  "manage": "manage-users" in roles,
                  "realm": bool({"view-realm", "manage-realm"} & set(roles)),
                  "clients": bool({"view-clients", "manage-clients"} & set(roles)),
                  "groups": bool({"query-groups", "view-users", "manage-users"} & set(roles))}
        return grants[right]

    def take_fault(self, operation):
        with self.lock:
            fault = self.faults.get(operation)
            if fault is None:
                return None
            if fault.skip > 0:
                fault.skip -= 1
                return None
            if fault.times is not None:
                fault.times -= 1
                if fault.times <= 0:
                    del self.faults[operation]
            return fault

    def grant(self, token):
        """Makes token an access token of an open session that never runs out."""
        with self.lock:
            self.sessions["granted"] = True
            self.tokens[token] = ("granted", float("inf"), None)

    def restart(self):
        """Forgets every session and token, as a server restarted without persistent sessions does."""
        with self.lock:
            self.sessions.clear()
            self.tokens.clear()
            self.refresh_tokens.clear()

    def open_sessions(self):
        with self.lock:
            return sum(1 for active in self.sessions.values() if active)


def realm_roles_and_clients(name, realm):
    """The realm's roles by name, its default roles among them, and its clients by ID,
    each with its roles by name; every role has an ID of its own."""
    roles = {"default-roles-" + name: {"id": "role-default-" + name, "name": "default-roles-" + name,
                                       "composite": True}}
    for role in realm.get("roles", []):
        roles[role] = {"id": "role-" + role, "name": role, "composite": False}
    clients = {}
    for client in realm.get("clients", []):
        uuid = client.get("id", "client-" + client["clientId"])
        clients[uuid] = {"id": uuid, "clientId": client["clientId"],
                         "roles": {r: {"id": "role-%s-%s" % (client["clientId"], r), "name": r,
                                       "composite": False} for r in client.get("roles", [])}}
    return roles, clients


def role_ids(holder, roles, clients):
    """The IDs of the roles a fixture user or group names in "realmRoles" and "clientRoles"
    (client ID: [role names]); the names are taken out of the record."""
    held = {roles[r]["id"] for r in holder.pop("realmRoles", [])}
    for client_id, names in holder.pop("clientRoles", {}).items():
        client = next(c for c in clients.values() if c["clientId"] == client_id)
        held.update(client["roles"][r]["id"] for r in names)
    return held


def role_id(text, roles, clients):
    """The ID of a role the fixture's "composites" name: NAME for a realm role, CLIENT/NAME
    for a client's."""
    if text in roles:
        return roles[text]["id"]
    client_id, name = text.split("/", 1)
    client = next(c for c in clients.values() if c["clientId"] == client_id)
    return client["roles"][name]["id"]


def seed_lifecycle(user, realm_name, roles, clients):
    """Turns a fixture user's roles and session counts into what the double keeps."""
    user["_roles"] = {"role-default-" + realm_name} | role_ids(user, roles, clients)
    user["_sessions"] = ["s-%s-%d" % (user["id"][:8], i) for i in range(user.pop("sessions", 0))]
    user["_offline"] = ["o-%s-%d" % (user["id"][:8], i) for i in range(user.pop("offlineSessions", 0))]


def group_path(group):
    return group.get("path", "/" + group["name"])


def effective_roles(realm, user):
    """The IDs of the roles a user holds: its own, those of its groups and of their parents,
    and every role a composite among them holds, as the server resolves them."""
    held = set(user["_roles"])
    paths = [group_path(realm["groups"][g]) for g in user.get("groups", []) if g in realm["groups"]]
    for group in realm["groups"].values():
        p = group_path(group)
        if any(path == p or path.startswith(p + "/") for path in paths):
            held |= group["_roles"]
    pending = list(held)
    while pending:
        for part in realm["composites"].get(pending.pop(), ()):
            if part not in held:
                held.add(part)
                pending.append(part)
    return held


def role_rep(role, container, client_role=False):
    return {"id": role["id"], "name": role["name"], "composite": role["composite"],
            "clientRole": client_role, "containerId": container}


# The server's page size when a listing is asked for without "max".
DEFAULT_PAGE = 100
# One term of an attribute query: a key and a value, each plain or quoted with
# backslash escapes; a plain key ends at a colon, a plain value at white space.
Q_TERM = re.compile(r'\s*(?:"((?:\\.|[^\\"])+)"|([^"][^: ]*)):(?:"((?:\\.|[^\\"])+)"|([^"\s]\S*))\s*')


def page(records, query):
    """The slice of a listing that first and max ask for; max -1 asks for all."""
    first = int(query.get("first", ["0"])[0] or 0)
    most = int(query.get("max", [str(DEFAULT_PAGE)])[0] or DEFAULT_PAGE)
    return records[first:] if most < 0 else records[first:first + most]


def parse_q(text):
    """The (key, value) terms of an attribute query, [] for none; None when a
    term has an empty value, which finds nobody from 26 on and is no condition before."""
    terms = []
    for m in Q_TERM.finditer(text):
        key = re.sub(r"\\(.)", r"\1", m.group(1)) if m.group(1) is not None else m.group(2)
        value = re.sub(r"\\(.)", r"\1", m.group(3)) if m.group(3) is not None else m.group(4)
        terms.append((key, value))
    if not terms and text.strip().endswith(":"):
        return None
    return terms


def field_matches(user, key, value, exact, version):
    """A field condition, as the server compares it: without regard to letter case,
    whole or in part. An empty value is no condition from 26 on; older servers find
    nobody by it when exact."""
    if value == "":
        return version >= 26 or not exact
    stored = user.get(key, "").lower()
    return stored == value.lower() if exact else value.lower() in stored


def attribute_matches(user, key, value, exact, version):
    """An attribute condition: the name exactly (servers before 26 without regard to
    letter case), one of the values without regard to letter case."""
    for name, values in user.get("attributes", {}).items():
        if name != key and (version >= 26 or name.lower() != key.lower()):
            continue
        for v in values if isinstance(values, list) else [values]:
            v = json_text(v).lower()
            if (v == value.lower()) if exact else (value.lower() in v):
                return True
    return False


def public_user(user, realm=None):
    out = {k: v for k, v in user.items() if k not in ("groups", "credentials") and not k.startswith("_")}
    if realm is not None and "attributes" in out:
        shown = {k: v for k, v in out["attributes"].items() if managed(realm, k)}
        if shown:
            out["attributes"] = shown
        else:
            del out["attributes"]
    return out


def listed_users(users, realm, query):
    """Users as a listing shows them: enabled=true or false keeps only those,
    briefRepresentation=true leaves their attributes out."""
    enabled = query.get("enabled", [None])[-1]
    brief = query.get("briefRepresentation", ["false"])[-1] == "true"
    out = []
    for user in users:
        if enabled in ("true", "false") and bool(user.get("enabled", False)) != (enabled == "true"):
            continue
        shown = public_user(user, realm)
        if brief:
            shown.pop("attributes", None)
        out.append(shown)
    return out


def managed(realm, name, write=False):
    """Whether the admin API shows (or, with write, stores) an attribute:
    declared in the realm's user profile, or any attribute while the
    unmanaged attribute policy lets administrators see (or write) them.
    Under ADMIN_VIEW, servers up to 24 store what an administrator sends
    all the same; later ones drop it."""
    profile = realm.get("profile")
    if profile is None:
        return True
    if name in profile.get("declared", []):
        return True
    policy = profile.get("unmanagedAttributePolicy")
    if policy == "ADMIN_VIEW":
        return not write or realm["version"] <= 24
    return policy in ("ENABLED", "ADMIN_EDIT")


def server_info(version):
    """The start of the server's large server info: its system part, then some of the rest."""
    return {"systemInfo": {"version": "%d.0.5" % version, "serverTime": "now", "uptime": "1 minute"},
            "memoryInfo": {"total": 1}, "features": [{"name": "admin-api", "enabled": True}],
            "themes": {"login": [{"name": "keycloak", "locales": ["en"]}]}}


def profile_attribute(name, **extra):
    attribute = {"name": name, "displayName": "${%s}" % name,
                 "permissions": {"view": ["admin", "user"], "edit": ["admin", "user"]},
                 "multivalued": False}
    attribute.update(extra)
    return attribute


def profile_config(realm):
    """The realm's user profile as the server answers it: the four name fields,
    the declared attributes, and the unmanaged attribute policy only when it is
    set. A realm without a profile in its fixture stores every attribute."""
    profile = realm.get("profile")
    if profile is None:
        profile = {"unmanagedAttributePolicy": "ENABLED"}
    attributes = [
        profile_attribute("username", validations={"length": {"min": 3, "max": 255},
                                                   "username-prohibited-characters": {},
                                                   "up-username-not-idn-homograph": {}}),
        profile_attribute("email", validations={"email": {}, "length": {"max": 255}}),
        profile_attribute("firstName", validations={"length": {"max": 255},
                                                    "person-name-prohibited-characters": {}}),
        profile_attribute("lastName", validations={"length": {"max": 255},
                                                   "person-name-prohibited-characters": {}}),
    ]
    attributes += [profile_attribute(name, displayName=name, multivalued=True,
                                     permissions={"view": ["admin"], "edit": ["admin"]})
                   for name in profile.get("declared", [])]
    config = {"attributes": attributes,
              "groups": [{"name": "user-metadata", "displayHeader": "User metadata",
                          "displayDescription": "Attributes, which refer to user metadata"}]}
    if profile.get("unmanagedAttributePolicy"):
        config["unmanagedAttributePolicy"] = profile["unmanagedAttributePolicy"]
    return config


def brief_group(group):
    return {"id": group["id"], "name": group["name"], "path": group.get("path", "/" + group["name"]),
            "subGroups": []}


def listed_group(group):
    """A group in the full form of the user's group list: its attributes and role mappings."""
    out = brief_group(group)
    out["attributes"] = group.get("attributes", {})
    out["realmRoles"] = []
    out["clientRoles"] = {}
    return out


def full_group(group):
    out = listed_group(group)
    out["access"] = {"view": True, "manage": True, "manageMembership": True}
    return out


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KeycloakDouble/1.0"

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def setup(self):
        super().setup()
        # Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self.server.state.lock:
            self.server.state.connections += 1

    # --- framing -----------------------------------------------------------
    def send_body(self, status, body, fault=None, content_type="application/json"):
        self.leave_flight()
        if isinstance(body, (dict, list)):
            body = json.dumps(body, separators=(",", ":"))
        if isinstance(body, str):
            body = body.encode()
        if fault is not None and fault.drop == "before_status":
            self.close_connection = True
            self.connection.shutdown(2)
            return
        chunked = len(body) > CHUNK_THRESHOLD
        if fault is not None and fault.chunked is not None:
            chunked = fault.chunked
        self.send_response(status)
        if body or status not in (204, 304):
            self.send_header("Content-Type", content_type)
        if fault is not None:
            for k, v in fault.headers.items():
                self.send_header(k, v)
            if fault.echo == "location":
                self.send_header("Location", "http://127.0.0.2:9/echo?" + self.request_body.decode("latin-1"))
        if status == 204:
            self.end_headers()
            return
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            declared = len(body) + (10 if fault is not None and fault.short else 0)
            self.send_header("Content-Length", str(declared))
        self.end_headers()
        if fault is not None and fault.drop == "mid_body":
            part = body[: max(1, len(body) // 2)]
            if chunked:
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
            else:
                self.wfile.write(part)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if chunked:
            for i in range(0, len(body), 4096):
                piece = body[i:i + 4096]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.wfile.write(body)
            if fault is not None and fault.short:
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)

    def answer(self, operation, status, body):
        """Sends the answer, or the operation's fault instead; returns the fault."""
        fault = self.server.state.take_fault(operation)
        if fault is not None:
            if fault.status is not None:
                status = fault.status
            if fault.body is not None or fault.echo:
                body = self.fault_body(fault)
            self.send_body(status, body, fault, fault.content_type)
        else:
            self.send_body(status, body)
        return fault

    def fault_body(self, fault):
        if fault.echo == "body":
            said = self.request_body.decode("utf-8", "replace") + " " + self.headers.get("Authorization", "")
            return {"error": "invalid_request", "error_description": "got " + said.strip()}
        return fault.body if fault.body is not None else b""

    # --- requests ----------------------------------------------------------
    def record(self, body):
        self.request_body = body
        entry = {"method": self.command, "path": self.path,
                 "headers": {k: v for k, v in self.headers.items()},
                 "header_list": list(self.headers.items()), "body": body}
        with self.server.state.lock:
            self.server.state.requests.append(entry)

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    break
                data += self.rfile.read(size)
                self.rfile.readline()
            return data
        length = int(self.headers.get("Content-Length", "0") or 0)
        return self.rfile.read(length) if length else b""

    def do_GET(self):
        self.dispatch(b"")

    def do_POST(self):
        self.dispatch(self.read_body())

    def do_PUT(self):
        self.dispatch(self.read_body())

    def do_DELETE(self):
        self.dispatch(self.read_body())

    def dispatch(self, body):
        self.enter_flight()
        try:
            self.handle_request(body)
        finally:
            self.leave_flight()

    def enter_flight(self):
        state = self.server.state
        self.token_request = "/protocol/openid-connect/" in self.path
        with state.lock:
            self.flying = True
            if state.token_in_flight or (self.token_request and state.in_flight):
                state.token_not_alone += 1
            state.in_flight += 1
            state.token_in_flight += 1 if self.token_request else 0
            state.most_in_flight = max(state.most_in_flight, state.in_flight)

    def leave_flight(self):
        # Called as the answer starts, before the client can know of it and send the next one.
        state = self.server.state
        with state.lock:
            if not getattr(self, "flying", False):
                return
            self.flying = False
            state.in_flight -= 1
            state.token_in_flight -= 1 if self.token_request else 0

    def handle_request(self, body):
        self.record(body)
        state = self.server.state
        with state.lock:
            restart = state.restart_countdown is not None and state.restart_countdown <= 1
            if state.restart_countdown is not None:
                state.restart_countdown = None if restart else state.restart_countdown - 1
        if restart:
            state.restart()
        if state.on_request is not None:
            state.on_request(self.path)
        delay = state.delay + state.method_delays.get(self.command, 0.0)
        injected = None
        if state.chaos is not None:
            chaos_delay, injected = state.chaos.fate(self.command, self.path)
            delay += chaos_delay
        if delay:
            time.sleep(delay)
        if injected is not None:
            return self.send_body(injected, {"error": "injected failure"})
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path
        # Admin paths with an empty or a dot segment are refused before anything else,
        # as the request line had them: the handler's path has a leading "//" folded.
        target = self.requestline.split(" ")[1]
        segments = (target if target.startswith("/") else path).split("?")[0].split("/")[1:]
        # From 26 on the token path is refused so too; older servers take "//realms/...".
        strict = "admin" in segments or (state.version >= 26 and "token" in segments)
        if strict and any(p in ("", ".", "..") for p in segments[:-1]):
            return self.answer("unknown", 400, {"error": "missingNormalization",
                                                "error_description": "Request path not normalized"})
        # A server published under a sub-path serves everything under it, the token endpoint included.
        if state.base_path:
            if not path.startswith(state.base_path + "/"):
                return self.answer("unknown", 404, {"error": "HTTP 404 Not Found"})
            path = path[len(state.base_path):]
        openid = re.fullmatch(r"/realms/([^/]+)/protocol/openid-connect/(token|logout)", path)
        if openid is not None and self.command == "POST":
            login_realm = urllib.parse.unquote(openid.group(1))
            if login_realm != "master" and login_realm not in state.realms:
                return self.answer("token", 404, {"error": "Realm does not exist"})
            if openid.group(2) == "token":
                return self.token(body, login_realm)
            return self.logout(body, login_realm)
        parts = path.split("/")
        if parts == ["", "admin", "serverinfo"] and self.command == "GET":
            if not self.authorised():
                return self.answer("unauthorised", 401, {"error": "HTTP 401 Unauthorized"})
            return self.answer("server_info", 200, server_info(state.version))
        # "", "admin", "realms", realm, ...
        if len(parts) < 4 or parts[1] != "admin" or parts[2] != "realms" or parts[3] == "":
            return self.answer("unknown", 404, {"error": "HTTP 404 Not Found"})
        if not self.authorised():
            return self.answer("unauthorised", 401, {"error": "HTTP 401 Unauthorized"})
        realm_name = urllib.parse.unquote(parts[3])
        realm = state.realms.get(realm_name)
        if realm is None:
            return self.answer("unknown", 404, {"error": "Realm not found."})
        if not self.may(realm_name, "any"):
            return self.answer("forbidden", 403, {"error": "HTTP 403 Forbidden"})
        return self.realm_request(realm_name, realm, parts[4:], parsed, body)

    def realm_request(self, realm_name, realm, rest, parsed, body):
        """A request under /admin/realms/REALM/ by an administrator who holds a role in the realm."""
        state = self.server.state
        if rest == ["users", "profile"] and self.command == "GET":
            return self.user_profile(realm)
        query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        if rest == [] and self.command == "GET":
            return self.realm_read(realm_name)
        if rest in (["users"], ["users", ""]) and self.command == "GET":
            if not self.may(realm_name, "query"):
                return self.answer("user_search", 403, {"error": "HTTP 403 Forbidden"})
            # Without a search parameter the answer is a plain listing of every user.
            if not any(k in query for k in ("username", "email", "firstName", "lastName", "q", "search")):
                return self.user_list(realm_name, realm, query)
            if "search" in query:
                if not self.may(realm_name, "view"):
                    return self.answer("user_search", 200, [])
                return self.free_search(realm, query)
            if not self.may(realm_name, "view"):
                return self.answer("user_search", 200, [])
            return self.user_search(realm, query)
        if rest == ["groups"] and self.command == "GET":
            if not self.may(realm_name, "query"):
                return self.answer("group_list", 403, {"error": "HTTP 403 Forbidden"})
            return self.group_list(realm_name, realm, query)
        if rest[:1] in (["users"], ["groups"]) and not self.may(realm_name, "view"):
            return self.answer("forbidden", 403, {"error": "HTTP 403 Forbidden"})
        if rest[:1] == ["users"] and self.command in ("PUT", "POST", "DELETE") and \
                not self.may(realm_name, "manage"):
            return self.answer("update" if len(rest) == 2 else "forbidden", 403,
                               {"error": "HTTP 403 Forbidden"})
        holders = self.role_holders(realm_name, realm, rest, query)
        if holders is not False:
            return holders
        lifecycle = self.lifecycle(realm_name, realm, rest, query, body)
        if lifecycle is not False:
            return lifecycle
        if len(rest) == 3 and rest[0] == "users" and rest[2] == "groups" and self.command == "GET":
            return self.user_groups(realm, rest[1], urllib.parse.parse_qs(parsed.query))
        if len(rest) == 2 and rest[0] == "users" and self.command == "GET":
            return self.user_read(realm, rest[1])
        if len(rest) == 2 and rest[0] == "groups" and self.command == "GET":
            return self.one_group(realm, rest[1])
        if len(rest) == 3 and rest[0] == "groups" and rest[2] == "members" and self.command == "GET":
            return self.group_members(realm, rest[1], urllib.parse.parse_qs(parsed.query))
        if rest[0] == "group-by-path" and self.command == "GET":
            return self.group_by_path(realm, rest[1:])
        if len(rest) == 2 and rest[0] == "users" and self.command == "PUT":
            return self.user_update(realm, rest[1], body)
        if rest in (["users"], ["users", ""]) and self.command == "POST":
            return self.user_create(realm_name, realm, body)
        if len(rest) == 2 and rest[0] == "users" and self.command == "DELETE":
            return self.user_delete(realm, urllib.parse.unquote(rest[1]))
        return self.answer("unknown", 404, {"error": "HTTP 404 Not Found"})

    def may(self, realm_name, right):
        return self.server.state.may(realm_name, right, self.caller)

    def authorised(self):
        """Whether the request's token is good; self.caller is then its client (None: the admin)."""
        self.caller = None
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return False
        state = self.server.state
        with state.lock:
            if state.tokens_refused:
                return False
            held = state.tokens.get(auth[len("Bearer "):])
            if held is None or time.monotonic() >= held[1]:
                return False
            self.caller = held[2]
            # A service account's token without a refresh token stands for no session.
            return held[0] is None or state.sessions.get(held[0], False)

    def client_refusal(self, one, login_realm, operation):
        """Answers the server's refusal of a client's grant, renewal or logout; False
        (and nothing answered) when the client and its secret are good."""
        client = self.server.state.clients.get(one.get("client_id"))
        invalid = "Invalid client or Invalid client credentials"
        if client is None or client["realm"] != login_realm or not client["enabled"]:
            self.answer(operation, 401, {"error": "invalid_client", "error_description": invalid})
        elif client["public"]:
            if one.get("grant_type") != "client_credentials":
                return False
            self.answer(operation, 401, {"error": "unauthorized_client",
                                         "error_description": "Public client not allowed to retrieve service account"})
        elif one.get("client_secret") != client["secret"]:
            self.answer(operation, 401, {"error": "unauthorized_client", "error_description": invalid})
        else:
            return False
        return True

    def client_token(self, one, login_realm):
        """The client credentials grant: an access token without a session, or with one
        (and a refresh token) for a client that asks for refresh tokens."""
        state = self.server.state
        if self.client_refusal(one, login_realm, "token"):
            return
        client_id = one["client_id"]
        client = state.clients[client_id]
        if not client["service_account"]:
            return self.answer("token", 401, {"error": "unauthorized_client",
                                              "error_description": "Client not enabled to retrieve service account"})
        session = None
        if client["refresh_tokens"]:
            session = secrets.token_hex(8)
            with state.lock:
                state.sessions[session] = True
        if self.answer("token", 200, self.issue(session, client_id)) is not None and session is not None:
            with state.lock:
                del state.sessions[session]

    def token(self, body, login_realm="master"):
        state = self.server.state
        form = urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
        one = {k: v[0] for k, v in form.items()}
        if one.get("grant_type") == "client_credentials":
            return self.client_token(one, login_realm)
        if one.get("client_id") in state.clients and one.get("grant_type") == "refresh_token":
            if self.client_refusal(one, login_realm, "refresh"):
                return
            return self.refresh(one.get("refresh_token", ""), one["client_id"])
        if login_realm != "master":
            return self.answer("token", 401, {"error": "unauthorized_client",
                                              "error_description": "Invalid client or grant"})
        if one.get("client_id") == "admin-cli" and one.get("grant_type") == "refresh_token":
            return self.refresh(one.get("refresh_token", ""))
        if one.get("client_id") != "admin-cli" or one.get("grant_type") != "password":
            return self.answer("token", 401, {"error": "unauthorized_client",
                                              "error_description": "Invalid client or grant"})
        if one.get("username", "").lower() != state.admin_user.lower() or \
                one.get("password") != state.admin_password:
            # Servers from 26.6 answer a refused password with 400, older ones with 401.
            return self.answer("token", 400 if state.version >= 26 else 401, {"error": "invalid_grant",
                                              "error_description": "Invalid user credentials"})
        session = secrets.token_hex(8)
        with state.lock:
            state.sessions[session] = True
        if self.answer("token", 200, self.issue(session)) is not None:
            # The client never saw this session's tokens: it stays out of the count.
            with state.lock:
                del state.sessions[session]

    def issue(self, session, client_id=None):
        """A token answer for the session: a new access token and a new refresh token; for a
        service account without a session (None), an access token that carries its roles only."""
        state = self.server.state
        token = "eyJ" + secrets.token_urlsafe(48)
        if client_id is not None:
            token = service_account_token(state, client_id)
        refresh = "eyR" + secrets.token_urlsafe(24)
        with state.lock:
            state.tokens[token] = (session, time.monotonic() + state.token_lifespan, client_id)
            if session is not None:
                state.refresh_tokens[refresh] = session
        if session is None:
            return {"access_token": token, "expires_in": state.token_lifespan, "refresh_expires_in": 0,
                    "token_type": "Bearer", "not-before-policy": 0, "scope": "email profile"}
        return {"access_token": token, "expires_in": state.token_lifespan, "refresh_expires_in": 1800,
                "refresh_token": refresh, "token_type": "Bearer", "not-before-policy": 0,
                "session_state": session, "scope": "profile email"}

    def refresh(self, refresh_token, client_id=None):
        """The refresh-token grant: a new access token for an open session."""
        state = self.server.state
        with state.lock:
            session = state.refresh_tokens.get(refresh_token)
            active = session is not None and state.sessions.get(session, False)
        if session is None:
            return self.answer("refresh", 400, {"error": "invalid_grant",
                                                "error_description": "Invalid refresh token"})
        if not active:
            return self.answer("refresh", 400, {"error": "invalid_grant",
                                                "error_description": "Session not active"})
        return self.answer("refresh", 200, self.issue(session, client_id))

    def logout(self, body, login_realm="master"):
        """Ends the session a refresh token names: 204, and the connection closed,
        as the real server answers (a session already ended is ended again). A
        confidential client's logout needs its secret."""
        state = self.server.state
        form = urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
        one = {k: v[0] for k, v in form.items()}
        if "refresh_token" not in one:
            # Without a refresh token the server shows its logout page.
            return self.answer("logout", 200, "<!DOCTYPE html><html><body>Logging out</body></html>")
        client_id = one.get("client_id")
        if client_id in state.clients and self.client_refusal(one, login_realm, "logout"):
            return
        with state.lock:
            session = state.refresh_tokens.get(one["refresh_token"])
        if session is None or (client_id != "admin-cli" and client_id not in state.clients) or \
                (client_id == "admin-cli" and login_realm != "master"):
            return self.answer("logout", 400, {"error": "invalid_grant",
                                               "error_description": "Invalid refresh token"})
        fault = state.take_fault("logout")
        if fault is not None:
            # A failed logout leaves the session open.
            return self.send_body(fault.status or 204, self.fault_body(fault), fault, fault.content_type)
        with state.lock:
            state.sessions[session] = False
        self.close_connection = True
        self.send_response(204)
        self.send_header("Connection", "close")
        self.end_headers()

    # --- memberships, roles, sessions and the password ----------------------
    def lifecycle(self, realm_name, realm, rest, query, body):
        """Answers the requests beyond the user record; False for any other request."""
        method = self.command
        n = len(rest)
        if rest[:1] == ["roles"] and n == 2 and method == "GET":
            role = realm["roles"].get(urllib.parse.unquote(rest[1]))
            if role is None:
                return self.answer("role", 404, {"error": "Could not find role"})
            return self.answer("role", 200, dict(role_rep(role, "realm-" + realm_name), attributes={}))
        if rest == ["clients"] and method == "GET":
            wanted = query.get("clientId", [None])[0]
            found = [{"id": c["id"], "clientId": c["clientId"], "enabled": True,
                      "secret": "client-secret-" + c["clientId"]}
                     for c in realm["clients"].values() if wanted is None or c["clientId"] == wanted]
            return self.answer("client_lookup", 200, found)
        if rest[:1] == ["clients"] and n == 4 and rest[2] == "roles" and method == "GET":
            client = realm["clients"].get(urllib.parse.unquote(rest[1]))
            if client is None:
                return self.answer("client_role", 404, {"error": "Could not find client"})
            role = client["roles"].get(urllib.parse.unquote(rest[3]))
            if role is None:
                return self.answer("client_role", 404, {"error": "Could not find role"})
            return self.answer("client_role", 200, dict(role_rep(role, client["id"], True), attributes={}))
        if rest[:1] != ["users"] or n < 3:
            return False
        user = realm["users"].get(urllib.parse.unquote(rest[1]))
        what = rest[2:]
        known = (what[:1] == ["groups"] and n == 4 and method in ("PUT", "DELETE")) or \
            (what[:1] == ["role-mappings"] and method in ("GET", "POST", "DELETE")) or \
            (what == ["sessions"] and method == "GET") or (what == ["logout"] and method == "POST") or \
            (what == ["reset-password"] and method == "PUT")
        if not known:
            return False
        if user is None:
            return self.answer("user_lifecycle", 404, {"error": "User not found"})
        if what[0] == "groups":
            group_id = urllib.parse.unquote(rest[3])
            if group_id not in realm["groups"]:
                return self.answer("membership", 404, {"error": "Group not found"})
            fault = self.server.state.take_fault("membership")
            if fault is not None:
                return self.send_body(fault.status or 204, self.fault_body(fault), fault, fault.content_type)
            groups = user.setdefault("groups", [])
            if method == "PUT" and group_id not in groups:
                groups.append(group_id)
            if method == "DELETE" and group_id in groups:
                groups.remove(group_id)
            return self.send_body(204, b"")
        if what[0] == "role-mappings":
            return self.role_mappings(realm_name, realm, user, what[1:], body)
        if what == ["sessions"]:
            return self.answer("sessions", 200, [
                {"id": sid, "username": user.get("username"), "userId": user["id"], "ipAddress": "127.0.0.1",
                 "start": 1797550225000, "lastAccess": 1797550225000, "rememberMe": False,
                 "clients": {"client-admin-cli": "admin-cli"}} for sid in user["_sessions"]])
        if what == ["logout"]:
            fault = self.server.state.take_fault("user_logout")
            if fault is not None:
                return self.send_body(fault.status or 204, self.fault_body(fault), fault, fault.content_type)
            # Offline sessions outlive the logout, as on the real server; the user's
            # tokens issued before now are refused from here on.
            user["_sessions"] = []
            user["notBefore"] = int(time.time())
            return self.send_body(204, b"")
        return self.reset_password(realm, user, body)

    def role_holders(self, realm_name, realm, rest, query):
        """The users and groups a role is mapped to directly (roles/NAME/users or groups, or
        clients/CID/roles/NAME/...), a group's subgroups, and a user's effective roles; False
        for any other request. A role's holders need the right to view the realm, or the
        clients for a client's role."""
        if self.command != "GET":
            return False
        n = len(rest)
        if rest[:2] == ["ui-ext", "effective-roles"] and n == 4 and rest[2] == "users":
            if not self.may(realm_name, "view"):
                return self.answer("effective_roles", 403, {"error": "HTTP 403 Forbidden"})
            user = realm["users"].get(urllib.parse.unquote(rest[3]))
            if user is None:
                return self.answer("effective_roles", 404, {"error": "User not found"})
            held = effective_roles(realm, user)
            # Not in any order: the console sorts them.
            return self.answer("effective_roles", 200, [
                {"id": r["id"], "role": r["name"], "client": c["clientId"], "clientId": c["id"]}
                for c in realm["clients"].values() for r in c["roles"].values() if r["id"] in held])
        if rest[:1] == ["groups"] and n == 3 and rest[2] == "children":
            group = realm["groups"].get(urllib.parse.unquote(rest[1]))
            if group is None:
                return self.answer("group_children", 404, {"error": "Could not find group by id"})
            children = [g for g in realm["groups"].values()
                        if group_path(g).rsplit("/", 1)[0] == group_path(group)]
            out = []
            for child in children:
                rep = listed_group(child)
                rep["parentId"] = group["id"]
                rep["subGroupCount"] = sum(1 for g in realm["groups"].values()
                                           if group_path(g).rsplit("/", 1)[0] == group_path(child))
                out.append(rep)
            # The server's default page of subgroups is 10.
            return self.answer("group_children", 200, page(out, dict({"max": ["10"]}, **query)))
        if rest[:1] == ["roles"] and n == 3:
            roles, right, what = realm["roles"], "realm", rest[2]
        elif rest[:1] == ["clients"] and n == 5 and rest[2] == "roles":
            client = realm["clients"].get(urllib.parse.unquote(rest[1]))
            if client is None:
                return self.answer("role_" + rest[4], 404, {"error": "Could not find client"})
            roles, right, what = client["roles"], "clients", rest[4]
        else:
            return False
        if what not in ("users", "groups"):
            return False
        operation = "role_" + what
        # Besides the role, its users need the right to view users, its groups to query groups.
        if not self.may(realm_name, right) or not self.may(realm_name, "view" if what == "users" else "groups"):
            return self.answer(operation, 403, {"error": "HTTP 403 Forbidden"})
        role = roles.get(urllib.parse.unquote(rest[-2]))
        if role is None:
            return self.answer(operation, 404, {"error": "Could not find role"})
        if what == "groups":
            return self.answer(operation, 200, page([brief_group(g) for g in realm["groups"].values()
                                                     if role["id"] in g["_roles"]], query))
        brief = query.get("briefRepresentation", ["false"])[-1] == "true" and realm["version"] >= 26
        users = listed_users([u for u in sorted(realm["users"].values(), key=lambda u: u.get("username", ""))
                              if role["id"] in u["_roles"]], realm, {"briefRepresentation": [str(brief).lower()]})
        return self.answer(operation, 200, page(users, query))

    def role_mappings(self, realm_name, realm, user, what, body):
        """The user's realm role mappings, or one client's (clients/CID); all of them with
        nothing after role-mappings. A role in a POST or DELETE must match by ID and name."""
        method = self.command
        if what == [] and method == "GET":
            realm_held = [role_rep(r, "realm-" + realm_name) for r in realm["roles"].values()
                          if r["id"] in user["_roles"]]
            out = {"realmMappings": realm_held} if realm_held else {}
            clients = {}
            for c in realm["clients"].values():
                held = [role_rep(r, c["id"], True) for r in c["roles"].values() if r["id"] in user["_roles"]]
                if held:
                    clients[c["clientId"]] = {"id": c["id"], "client": c["clientId"], "mappings": held}
            if clients:
                out["clientMappings"] = clients
            return self.answer("role_mappings", 200, out)
        if what == ["realm", "composite"] and method == "GET":
            held = effective_roles(realm, user)
            return self.answer("effective_realm_roles", 200, [role_rep(r, "realm-" + realm_name)
                                                              for r in realm["roles"].values() if r["id"] in held])
        if what == ["realm"]:
            roles, container, client_role = realm["roles"], "realm-" + realm_name, False
        elif len(what) == 2 and what[0] == "clients":
            client = realm["clients"].get(urllib.parse.unquote(what[1]))
            if client is None:
                return self.answer("role_change", 404, {"error": "Could not find client"})
            roles, container, client_role = client["roles"], client["id"], True
        else:
            return self.answer("unknown", 404, {"error": "HTTP 404 Not Found"})
        if method == "GET":
            return self.answer("role_mappings", 200, [role_rep(r, container, client_role)
                                                      for r in roles.values() if r["id"] in user["_roles"]])
        try:
            reps = json.loads(body or b"null")
        except ValueError:
            return self.answer("role_change", 400, {"error": "unknown_error"})
        if not isinstance(reps, list):
            return self.answer("role_change", 400, {"error": "unknown_error"})
        for rep in reps:
            role = roles.get(rep.get("name")) if isinstance(rep, dict) else None
            if role is None or role["id"] != rep.get("id"):
                return self.answer("role_change", 404, {"error": "Role not found"})
        fault = self.server.state.take_fault("role_change")
        if fault is not None:
            return self.send_body(fault.status or 204, self.fault_body(fault), fault, fault.content_type)
        for rep in reps:
            if method == "POST":
                user["_roles"].add(rep["id"])
            else:
                user["_roles"].discard(rep["id"])
        return self.send_body(204, b"")

    def reset_password(self, realm, user, body):
        """Sets the password, refused as the realm's password policy refuses a short one;
        a temporary one makes the user update it at the next login. Sessions stay."""
        try:
            rep = json.loads(body)
        except ValueError:
            return self.answer("reset_password", 400, {"error": "unknown_error"})
        value = rep.get("value") if isinstance(rep, dict) else None
        if not value:
            return self.answer("reset_password", 400, {"error": "Empty password not allowed"})
        least = realm["passwordMinLength"]
        if len(value) < least:
            return self.answer("reset_password", 400, {
                "error": "invalidPasswordMinLengthMessage",
                "error_description": "Invalid password: minimum length %d." % least})
        fault = self.server.state.take_fault("reset_password")
        if fault is not None:
            return self.send_body(fault.status or 204, self.fault_body(fault), fault, fault.content_type)
        user["_password"] = value
        actions = [a for a in user.get("requiredActions", []) if a != "UPDATE_PASSWORD"]
        if rep.get("temporary"):
            actions.append("UPDATE_PASSWORD")
        user["requiredActions"] = actions
        return self.send_body(204, b"")

    def user_search(self, realm, query):
        def one(key, default=None):
            return query.get(key, [default])[0]
        version = self.server.state.version
        exact = one("exact", "false") == "true"
        enabled = one("enabled")
        # An attribute condition is exact unless exact=false, which only servers from 26 honour.
        q_exact = one("exact") != "false" or version < 26
        terms = parse_q(one("q", ""))
        found = []
        for user in sorted(realm["users"].values(), key=lambda u: u.get("username", "")):
            if not all(field_matches(user, key, one(key), exact, version)
                       for key in ("username", "email", "firstName", "lastName") if key in query):
                continue
            if terms is None and version >= 26:
                continue
            if not all(attribute_matches(user, k, v, q_exact, version) for k, v in terms or []):
                continue
            if enabled == "true" and not user.get("enabled", False):
                continue
            link = user.get("federationLink")
            if link is not None and link not in self.server.state.providers:
                # Older servers drop a user whose federation link names no known
                # storage provider at its next lookup; newer ones keep it.
                if version < 26:
                    del realm["users"][user["id"]]
                    continue
            found.append(public_user(user, realm))
        return self.answer("user_search", 200, page(found, query))

    def group_by_path(self, realm, segments):
        # Each segment is decoded on its own ("%2F" stands for a "/" of a name); a
        # trailing "/" is let through.
        if segments and segments[-1] == "":
            segments = segments[:-1]
        path = "/" + "/".join(urllib.parse.unquote(s) for s in segments)
        for group in realm["groups"].values():
            if group.get("path", "/" + group["name"]) == path:
                return self.answer("group_by_path", 200, full_group(group))
        return self.answer("group_by_path", 404, {"error": "Group path does not exist"})

    def group_members(self, realm, group_id, query):
        if group_id not in realm["groups"]:
            return self.answer("group_members", 404, {"error": "Could not find group by id"})
        brief = query.get("briefRepresentation", ["false"])[-1] == "true"
        members = []
        # Direct members only, disabled ones included, in the order of their user names.
        for user in sorted(realm["users"].values(), key=lambda u: u.get("username", "")):
            if group_id in user.get("groups", []):
                shown = public_user(user, realm)
                if brief:
                    shown.pop("attributes", None)
                members.append(shown)
        return self.answer("group_members", 200, page(members, query))

    def user_profile(self, realm):
        # Servers before 24 have no user profile API.
        if self.server.state.version < 24:
            return self.answer("user_profile", 404, {"error": "HTTP 404 Not Found"})
        return self.answer("user_profile", 200, profile_config(realm))

    def realm_read(self, realm_name):
        """The realm as an admin without view-realm sees it: its name, and the
        user name setting only for those who may view its users."""
        rep = {"realm": realm_name, "supportedLocales": []}
        if self.may(realm_name, "view"):
            rep["registrationEmailAsUsername"] = False
        return self.answer("realm", 200, rep)

    def free_search(self, realm, query):
        """search=TEXT as the server reads it: each word of the trimmed text must
        begin the user name, first or last name or e-mail (letter case aside); a
        "*" stands for any text, so "*x" finds x anywhere; a text in double quotes
        is the whole value; an empty text or "*" finds every user. enabled and
        briefRepresentation as in the plain listing."""
        text = query["search"][0].strip()
        keys = ("username", "email", "firstName", "lastName")
        if len(text) > 1 and text.startswith('"') and text.endswith('"'):
            words = [re.compile(re.escape(text[1:-1].lower()) + r"\Z")]
        else:
            words = [re.compile(".*".join(re.escape(p) for p in w.lower().split("*")))
                     for w in text.split() if w != "*"]
        found = [u for u in sorted(realm["users"].values(), key=lambda u: u.get("username", ""))
                 if all(any(w.match(u.get(k, "").lower()) for k in keys) for w in words)]
        return self.answer("user_search", 200, page(listed_users(found, realm, query), query))

    def user_list(self, realm_name, realm, query):
        """A page of every user (first, max) in the order of their user names, with
        the caller's right to manage each; one who may only query users sees none."""
        state = self.server.state
        ordered = sorted(realm["users"].values(), key=lambda u: u.get("username", ""))
        users = listed_users(ordered, realm, query) if self.may(realm_name, "view") else []
        first = int(query.get("first", ["0"])[0] or 0)
        most = int(query.get("max", ["100"])[0] or 100)
        listed = users[first:first + most] if most >= 0 else users[first:]
        for user in listed:
            user["access"] = dict(user.get("access", {}), manage=self.may(realm_name, "manage"))
        return self.answer("user_list", 200, listed)

    def group_list(self, realm_name, realm, query):
        """A page of the top-level groups (first, max), with the caller's rights on each."""
        state = self.server.state
        view, manage = self.may(realm_name, "view"), self.may(realm_name, "manage")
        top = [g for g in realm["groups"].values() if g.get("path", "/" + g["name"]).count("/") == 1]
        first = int(query.get("first", ["0"])[0] or 0)
        most = int(query.get("max", ["100"])[0] or 100)
        listed = []
        for group in (top if view else [])[first:first + most]:
            out = brief_group(group)
            out["access"] = {"view": view, "viewMembers": view, "manageMembers": manage,
                             "manage": manage, "manageMembership": manage}
            listed.append(out)
        return self.answer("group_list", 200, listed)

    def user_read(self, realm, user_id):
        user = realm["users"].get(user_id)
        if user is None:
            return self.answer("user_read", 404, {"error": "User not found"})
        return self.answer("user_read", 200, public_user(user, realm))

    def user_groups(self, realm, user_id, query):
        user = realm["users"].get(user_id)
        if user is None:
            return self.answer("user_groups", 404, {"error": "User not found"})
        full = query.get("briefRepresentation", ["true"])[-1] == "false" and \
            not self.server.state.brief_groups_only
        form = listed_group if full else brief_group
        groups = [form(realm["groups"][g]) for g in user.get("groups", []) if g in realm["groups"]]
        return self.answer("user_groups", 200, groups)

    def one_group(self, realm, group_id):
        group = realm["groups"].get(group_id)
        if group is None:
            return self.answer("one_group", 404, {"error": "Could not find group by id"})
        return self.answer("one_group", 200, full_group(group))

    def user_update(self, realm, user_id, body):
        user = realm["users"].get(user_id)
        if user is None:
            return self.answer("update", 404, {"error": "User not found"})
        try:
            rep = json.loads(body)
        except ValueError:
            return self.answer("update", 400, {"error": "unknown_error"})
        if not isinstance(rep, dict):
            return self.answer("update", 400, {"error": "unknown_error"})
        unknown = set(rep) - USER_KEYS
        if unknown:
            return self.answer("update", 400, {"error": "Unrecognized field " + sorted(unknown)[0]})
        for k in LIST_KEYS:
            if isinstance(rep.get(k), str):
                return self.answer("update", 400, {"error": "Cannot deserialize " + k})
        if rep.get("username") == "":
            return self.answer("update", 400, {"errorMessage": "error-user-attribute-required"})
        if rep.get("username") and rep["username"].lower() != user.get("username", "") and \
                not realm["editUsernameAllowed"]:
            return self.answer("update", 400, {"field": "username",
                                               "errorMessage": "error-user-attribute-read-only"})
        for other in realm["users"].values():
            if other["id"] == user_id:
                continue
            if rep.get("username") and other.get("username", "").lower() == rep["username"].lower():
                return self.answer("update", 409, {"errorMessage": "User exists with same username"})
            if rep.get("email") and other.get("email", "").lower() == rep["email"].lower():
                return self.answer("update", 409, {"errorMessage": "User exists with same email"})
        fault = self.server.state.take_fault("update")
        if fault is not None:
            return self.send_body(fault.status or 204, self.fault_body(fault), fault, fault.content_type)
        self.apply_update(realm, user, rep)
        return self.send_body(204, b"")

    def user_create(self, realm_name, realm, body):
        """Creates a user: 201 with its URL in Location, 409 for a name or e-mail address
        another user has; without "enabled" the user is disabled, as on the real server."""
        try:
            rep = json.loads(body)
        except ValueError:
            return self.answer("create", 400, {"error": "unknown_error"})
        if not isinstance(rep, dict) or not rep.get("username"):
            return self.answer("create", 400, {"errorMessage": "error-user-attribute-required"})
        unknown = set(rep) - USER_KEYS
        if unknown:
            return self.answer("create", 400, {"error": "Unrecognized field " + sorted(unknown)[0]})
        for other in realm["users"].values():
            if other.get("username", "").lower() == rep["username"].lower():
                return self.answer("create", 409, {"errorMessage": "User exists with same username"})
            if rep.get("email") and other.get("email", "").lower() == rep["email"].lower():
                return self.answer("create", 409, {"errorMessage": "User exists with same email"})
        fault = self.server.state.take_fault("create")
        if fault is not None:
            return self.send_body(fault.status or 201, self.fault_body(fault), fault, fault.content_type)
        user_id = "new-" + secrets.token_hex(8)
        user = {"id": user_id, "username": rep["username"].lower(), "enabled": False,
                "emailVerified": False, "requiredActions": [], "createdTimestamp": 1797550225000,
                "groups": []}
        seed_lifecycle(user, realm_name, realm["roles"], realm["clients"])
        self.apply_update(realm, user, dict(rep))
        realm["users"][user_id] = user
        self.send_response(201)
        self.send_header("Location", "%s://%s/admin/realms/%s/users/%s" % (
            "http", self.headers.get("Host", ""), realm_name, user_id))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def user_delete(self, realm, user_id):
        """Deletes a user, enabled or not: 204, then 404 for its URL."""
        if user_id not in realm["users"]:
            return self.answer("delete", 404, {"error": "User not found"})
        fault = self.server.state.take_fault("delete")
        if fault is not None:
            return self.send_body(fault.status or 204, self.fault_body(fault), fault, fault.content_type)
        del realm["users"][user_id]
        return self.send_body(204, b"")

    def apply_update(self, realm, user, rep):
        for k in self.server.state.unkept_fields:
            rep.pop(k, None)
        for k in SCALAR_KEYS:
            if rep.get(k) == "":
                rep[k] = None
        # User names and e-mail addresses are kept in lower case: str.lower() lowers with the full
        # Unicode mapping of no particular language ("\u0130" to "i\u0307", a final capital sigma to
        # final sigma), as the server does.
        for key in ("username",):
            if rep.get(key):
                user[key] = rep[key].lower()
        for key in ("firstName", "lastName", "email"):
            if key in rep:
                if rep[key] in (None, ""):
                    user.pop(key, None)
                else:
                    user[key] = rep[key].lower() if key == "email" else rep[key]
        for key in ("enabled", "totp", "emailVerified"):
            if rep.get(key) is not None:
                user[key] = bool(rep[key])
        if "requiredActions" in rep and rep["requiredActions"] is not None:
            user["requiredActions"] = rep["requiredActions"]
        if rep.get("federationLink") is not None:
            user["federationLink"] = rep["federationLink"]
        if "attributes" in rep and rep["attributes"] is not None:
            # Attributes the admin API does not manage are neither changed nor dropped.
            attrs = {k: v for k, v in user.get("attributes", {}).items() if not managed(realm, k, write=True)}
            for name, value in rep["attributes"].items():
                if not managed(realm, name, write=True):
                    continue
                values = value if isinstance(value, list) else [value]
                # Empty texts are dropped, and maps are not stored at all.
                kept = [json_text(v) for v in values if not isinstance(v, (dict, type(None)))]
                kept = [v for v in kept if v != ""]
                if kept:
                    attrs[name] = kept
            if attrs:
                user["attributes"] = attrs
            else:
                user.pop("attributes", None)


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def service_account_token(state, client_id):
    """An access token shaped as the server's: a header, a JSON payload with the service
    account's roles of the admin clients (realm-management in its own realm, REALM-realm
    in master) in resource_access, and a signature, each base64url without padding."""
    client = state.clients[client_id]
    access = {}
    for realm_name, roles in client["rights"].items():
        if client["realm"] == "master":
            access[realm_name + "-realm"] = {"roles": list(roles)}
        elif realm_name == client["realm"]:
            access["realm-management"] = {"roles": list(roles)}
    access["account"] = {"roles": ["manage-account", "view-profile"]}
    payload = {"exp": int(time.time()) + state.token_lifespan, "iat": int(time.time()),
               "jti": secrets.token_hex(8), "typ": "Bearer", "azp": client_id,
               "preferred_username": "service-account-" + client_id.lower(),
               "realm_access": {"roles": ["offline_access", "default-roles-" + client["realm"]]},
               "resource_access": access, "scope": "email profile"}
    return ".".join([b64url(b'{"alg":"RS256","typ":"JWT"}'),
                     b64url(json.dumps(payload, separators=(",", ":")).encode()),
                     b64url(secrets.token_bytes(32))])


def json_text(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Clients with many requests in flight open their connections at once; a short
    # backlog drops some, which then wait a second for the handshake to be sent again.
    request_queue_size = 64


class KeycloakDouble:
    """The double running on a thread of the calling process."""

    def __init__(self, fixture, address="127.0.0.1", tls=None):
        self.state = State(fixture)
        self.server = _Server((address, 0), Handler)
        self.server.state = self.state
        self.scheme = "http"
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls[0], tls[1])
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
            self.scheme = "https"
        self.address = address
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    @property
    def origin(self):
        return "%s://%s:%d" % (self.scheme, self.address, self.port)

    @property
    def endpoint(self):
        return self.origin + self.state.base_path

    @property
    def requests(self):
        with self.state.lock:
            return list(self.state.requests)

    @property
    def connections(self):
        with self.state.lock:
            return self.state.connections

    def fail(self, operation, **kwargs):
        with self.state.lock:
            self.state.faults[operation] = Fault(**kwargs)

    def user(self, realm, user_id):
        with self.state.lock:
            return copy.deepcopy(self.state.realms[realm]["users"].get(user_id))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    opts = parser.parse_args()
    with open(opts.fixture) as f:
        fixture = json.load(f)
    tls = (opts.cert, opts.key) if opts.cert else None
    double = KeycloakDouble(fixture, opts.address, tls)
    with open(opts.port_file + ".tmp", "w") as f:
        f.write("%d\n" % double.port)
    os.replace(opts.port_file + ".tmp", opts.port_file)
    try:
        double.server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
