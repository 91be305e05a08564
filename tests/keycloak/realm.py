"""The realms the real-server suite and benchmark use, seeded through the
server's own admin REST API, and what the tools should print or store,
computed from that API's own answers."""

import base64
import json
import os
import ssl
import time

from admin_api import AdminApi, ApiError

REALM = "demo"
# Attributes are only declared here; this realm leaves the rest unmanaged.
LOCKED = "locked"
DECLARED = "department"
GROUP_COUNT = 150
# Members of the nested group CROWD: more than the tools' page of 1,000 and the server's of 100.
CROWD_COUNT = 1030
CROWD = "/staff/engineering/crowd"


def server_from_environment():
    """The server started by scripts/keycloak: (version, http URL, https URL, CA file, admin API)."""
    missing = [k for k in ("TAVRIN_KC_VERSION", "TAVRIN_KC_URL", "TAVRIN_KC_HTTPS_URL", "TAVRIN_KC_CA",
                           "TAVRIN_KC_ADMIN", "TAVRIN_KC_ADMIN_PASSWORD_FILE") if not os.environ.get(k)]
    if missing:
        raise SystemExit("no Keycloak server: run this through scripts/keycloak run VERSION (missing %s)"
                         % ", ".join(missing))
    with open(os.environ["TAVRIN_KC_ADMIN_PASSWORD_FILE"]) as f:
        password = f.read()
    api = AdminApi(os.environ["TAVRIN_KC_URL"], os.environ["TAVRIN_KC_ADMIN"], password)
    return (os.environ["TAVRIN_KC_VERSION"], os.environ["TAVRIN_KC_URL"], os.environ["TAVRIN_KC_HTTPS_URL"],
            os.environ["TAVRIN_KC_CA"], api)


def major(version):
    return int(version.split(".")[0])


def tls_context(ca):
    return ssl.create_default_context(cafile=ca)


# ---------------------------------------------------------------- user profile

def user_profile(api, realm):
    """The realm's user profile, or None where the server has no profile API."""
    try:
        return api.get("/admin/realms/%s/users/profile" % realm)
    except ApiError as e:
        if e.status == 404:
            return None
        raise


def set_unmanaged_policy(api, realm, policy):
    """Sets the unmanaged attribute policy (None: off) through the user profile API."""
    profile = user_profile(api, realm)
    if profile is None:
        return
    if policy:
        profile["unmanagedAttributePolicy"] = policy
    else:
        profile.pop("unmanagedAttributePolicy", None)
    api.put("/admin/realms/%s/users/profile" % realm, profile)


def allow_any_username(api, realm):
    """Drops the default profile's check on the characters of user names, so
    that names with "&", "#" or a space can be stored."""
    profile = user_profile(api, realm)
    if profile is None:
        return
    for attribute in profile["attributes"]:
        if attribute["name"] == "username":
            attribute.get("validations", {}).pop("username-prohibited-characters", None)
    api.put("/admin/realms/%s/users/profile" % realm, profile)


def declare_attribute(api, realm, name):
    profile = user_profile(api, realm)
    if profile is None:
        return
    profile["attributes"].append({"name": name, "displayName": name, "multivalued": True,
                                  "permissions": {"view": ["admin"], "edit": ["admin"]}})
    api.put("/admin/realms/%s/users/profile" % realm, profile)


# ---------------------------------------------------------------- seeding

def password_of(username):
    return "pw-" + username.replace(" ", "_") + "-42"


def person(username, first, last, email, attributes=None, enabled=True, **extra):
    user = {"username": username, "enabled": enabled, "emailVerified": True,
            "credentials": [{"type": "password", "value": password_of(username), "temporary": False}]}
    for key, value in (("firstName", first), ("lastName", last), ("email", email)):
        if value is not None:
            user[key] = value
    if attributes:
        user["attributes"] = attributes
    user.update(extra)
    return user


def create_user(api, realm, user):
    return api.post("/admin/realms/%s/users" % realm, user)


def create_group(api, realm, name, attributes=None, parent=None):
    body = {"name": name, "attributes": attributes or {}}
    if parent is None:
        return api.post("/admin/realms/%s/groups" % realm, body)
    return api.post("/admin/realms/%s/groups/%s/children" % (realm, parent), body)


def join(api, realm, user_id, group_id):
    api.put("/admin/realms/%s/users/%s/groups/%s" % (realm, user_id, group_id), None)


def grant_admin_roles(api, user_id, realm, roles):
    """Gives a master-realm user roles of the realm's admin client ("REALM-realm")."""
    client = api.get("/admin/realms/master/clients?clientId=%s-realm" % realm)[0]
    found = [api.get("/admin/realms/master/clients/%s/roles/%s" % (client["id"], r)) for r in roles]
    api.call("POST", "/admin/realms/master/users/%s/role-mappings/clients/%s" % (user_id, client["id"]), found)


# Clients with service accounts: one of the managed realm itself, one of master that manages it.
BOT = "payroll-bot"
MASTER_BOT = "master-bot"


def secret_of(client_id):
    return "sec-" + client_id + "-&=+ 42"


def create_client(api, realm, client_id, enabled=True, service_accounts=True, attributes=None):
    """A confidential client whose secret is secret_of(client_id); returns its ID."""
    return api.post("/admin/realms/%s/clients" % realm, {
        "clientId": client_id, "enabled": enabled, "publicClient": False,
        "serviceAccountsEnabled": service_accounts, "standardFlowEnabled": False,
        "directAccessGrantsEnabled": False, "secret": secret_of(client_id), "attributes": attributes or {}})


def grant_service_account_roles(api, realm, client_uuid, admin_client, roles):
    """Gives a client's service account roles of an admin client of the same realm."""
    user = api.get("/admin/realms/%s/clients/%s/service-account-user" % (realm, client_uuid))
    target = api.get("/admin/realms/%s/clients?clientId=%s" % (realm, admin_client))[0]
    found = [api.get("/admin/realms/%s/clients/%s/roles/%s" % (realm, target["id"], r)) for r in roles]
    api.call("POST", "/admin/realms/%s/users/%s/role-mappings/clients/%s" % (realm, user["id"], target["id"]),
             found)


def client_uuid(api, realm, client_id):
    return api.get("/admin/realms/%s/clients?clientId=%s" % (realm, client_id))[0]["id"]


def client_session_count(api, realm, client_id):
    """The server's own count of the sessions of a client of realm."""
    return api.get("/admin/realms/%s/clients/%s/session-count" % (realm, client_uuid(api, realm, client_id)))["count"]


def client_login(api, realm, client_id):
    """The client credentials grant of client_id; returns (status, decoded body)."""
    status, body = api.openid(realm, "token", {"client_id": client_id, "client_secret": secret_of(client_id),
                                               "grant_type": "client_credentials"})
    return status, json.loads(body or b"{}")


def client_logout(api, realm, client_id, refresh_token):
    """Ends a client's session; returns the status."""
    return api.openid(realm, "logout", {"client_id": client_id, "client_secret": secret_of(client_id),
                                        "refresh_token": refresh_token})[0]


def token_claims(token):
    """The claims of an access token's middle part."""
    part = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))


def seed_clients(api):
    """The service accounts of the suite: BOT in REALM with view-users and manage-users of its
    realm-management, MASTER_BOT in master with those and view-realm of REALM-realm and
    LOCKED-realm (and view-clients and query-groups, for the holders of a role), and in REALM one
    that may only view users, one without a service account, a disabled one, and one that asks
    for refresh tokens."""
    for old in api.get("/admin/realms/master/clients?clientId=%s" % MASTER_BOT):
        api.delete("/admin/realms/master/clients/" + old["id"])
    rights = ["view-users", "manage-users"]
    grant_service_account_roles(api, REALM, create_client(api, REALM, BOT), "realm-management", rights)
    master_bot = create_client(api, "master", MASTER_BOT)
    # It stands in for the master admin in the whole suite when the suite logs in as a client:
    # a role's holders need the realm's roles and clients in view, and its groups.
    for managed in (REALM, LOCKED):
        grant_service_account_roles(api, "master", master_bot, managed + "-realm",
                                    rights + ["view-realm", "view-clients", "query-groups"])
    grant_service_account_roles(api, REALM, create_client(api, REALM, "viewonly-bot"), "realm-management",
                                ["view-users"])
    create_client(api, REALM, "nosa-bot", service_accounts=False)
    create_client(api, REALM, "off-bot", enabled=False)
    grant_service_account_roles(api, REALM, create_client(api, REALM, "refresh-bot", attributes={
        "client_credentials.use_refresh_token": "true"}), "realm-management", rights)


# The client whose roles the suite grants beside the realm's.
ROLE_CLIENT = "ledger"


def seed_roles(api, ids):
    """Realm and client roles held directly, through a group and its subgroups (staff holds
    team-lead: alice, bob in /staff/engineering/platform, the crowd below engineering), and
    through composite roles (super and ledger's writer hold auditor)."""
    base = "/admin/realms/%s" % REALM
    for name in ("auditor", "team-lead", "super", "former"):
        api.post(base + "/roles", {"name": name})
    client = api.post(base + "/clients", {"clientId": ROLE_CLIENT, "publicClient": True})
    for name in ("reader", "writer"):
        api.post(base + "/clients/%s/roles" % client, {"name": name})

    def role(name):
        return api.get(base + "/roles/" + name)

    def client_role(name):
        return api.get(base + "/clients/%s/roles/%s" % (client, name))

    for composite in (role("super"), client_role("writer")):
        api.call("POST", base + "/roles-by-id/%s/composites" % composite["id"], [role("auditor")])

    def grant(holder, roles, of_client=False):
        where = "clients/" + client if of_client else "realm"
        api.call("POST", base + "/%s/role-mappings/%s" % (holder, where), roles)

    grant("users/" + ids["alice"], [role("auditor")])
    grant("users/" + ids["dave"], [role("auditor"), role("former")])
    grant("users/" + ids["plain"], [role("super")])
    grant("users/" + ids["bob"], [client_role("writer")], True)
    grant("groups/" + api.get(base + "/group-by-path/staff")["id"], [role("team-lead")])
    grant("groups/" + api.get(base + "/group-by-path/admins")["id"], [client_role("reader")], True)


def role_holders(api, realm, name, client=None):
    """The user names -role reports, from the server's own listings: the enabled users the role
    is mapped to, and those in a group it is mapped to or in any group below one."""
    base = "/admin/realms/%s" % realm
    role = base + "/roles/" + name
    if client is not None:
        role = base + "/clients/%s/roles/%s" % (client_uuid(api, realm, client), name)
    users = {u["id"]: u for u in api.get(role + "/users?first=0&max=-1")}
    pending = api.get(role + "/groups?first=0&max=-1")
    while pending:
        group = pending.pop()
        users.update((u["id"], u) for u in api.get(base + "/groups/%s/members?first=0&max=-1" % group["id"]))
        pending += api.get(base + "/groups/%s/children?first=0&max=-1" % group["id"])
    return sorted((u["username"] for u in users.values() if u.get("enabled") is not False),
                  key=lambda n: n.encode())


def effective_roles(api, realm, user_id):
    """The roles a user holds as the server's role mappings give them, composites and groups
    resolved: realm roles by name, a client's as CLIENT/ROLE, in byte order."""
    base = "/admin/realms/%s" % realm
    held = {(r["name"], r["id"]) for r in api.get(base + "/users/%s/role-mappings/realm/composite" % user_id)}
    for client in api.get(base + "/clients?first=0&max=-1"):
        for r in api.get(base + "/users/%s/role-mappings/clients/%s/composite" % (user_id, client["id"])):
            held.add((client["clientId"] + "/" + r["name"], r["id"]))
    return sorted(held, key=lambda r: r[0].encode())


def big_attributes(count=48):
    """About a quarter KiB of attributes each: 48 make a record over the 8 KiB mark."""
    return {"note%02d" % i: ["%02d-" % i + "x" * 240] for i in range(count)}


def seed(api, version):
    """Creates the realms and users the suite reads; returns {name: id}."""
    ids = {}
    # A server seeded before (a second run against it) starts over.
    for name in (REALM, LOCKED):
        api.call("DELETE", "/admin/realms/" + name, expect=None)
    for name in ("norights", "viewonly"):
        for old in api.get("/admin/realms/master/users?username=%s&exact=true" % name):
            api.delete("/admin/realms/master/users/" + old["id"])
    api.post("/admin/realms", {"realm": REALM, "enabled": True})
    set_unmanaged_policy(api, REALM, "ENABLED")
    allow_any_username(api, REALM)
    staff = create_group(api, REALM, "staff", {"colour": ["red", "blue"], "floor": ["2"]})
    eng = create_group(api, REALM, "engineering", {"building": ["B"]}, parent=staff)
    platform = create_group(api, REALM, "platform", parent=eng)
    admins = create_group(api, REALM, "admins")
    # A second "staff", in another branch: both write to the same report keys.
    other_staff = create_group(api, REALM, "staff", {"floor": ["5"]}, parent=admins)
    people = [
        person("alice", "Alice", "Archer", "alice@example.org",
               {"department": ["sales"], "phone": ["+44 20 7946 0001", "+44 20 7946 0002"]}),
        person("bob", None, "Baker", "bob@example.org", {"department": ["research"]}),
        person("dave", "Dave", "Dunn", "dave@example.org", {"department": ["sales"]}, enabled=False),
        person("Carol.Mixed", "Carol", "Mixed", "carol@example.org", {"Department": ["upper"]}),
        person("o'neil & co #1", "Oona", "Neil", "oona@example.org", {"department": ["legal"]}),
        person("plain", "Plain", "Person", "plain@example.org"),
        person("many", "Many", "Groups", "many@example.org", {"department": ["ops"]}),
        person("big", "Big", "Record", "big@example.org", big_attributes()),
        # Found by department=sales and firstName=Alice, whose letter case the server ignores.
        person("erin", "alice", "Early", "erin@example.org", {"department": ["Sales"], "team": ["big sales"]}),
    ]
    for user in people:
        ids[user["username"]] = create_user(api, REALM, user)
    for group in (staff, eng, admins):
        join(api, REALM, ids["alice"], group)
    join(api, REALM, ids["bob"], platform)
    join(api, REALM, ids["bob"], other_staff)
    for i in range(GROUP_COUNT):
        g = create_group(api, REALM, "team-%03d" % i, {"code": ["c%03d" % i], "pair": ["p", str(i)]})
        join(api, REALM, ids["many"], g)

    crowd = create_group(api, REALM, "crowd", {"size": ["large"]}, parent=eng)
    # Imported a few hundred at a time, without passwords, which the server would hash one by one,
    # and with their creation time, which 24.0's import leaves unset otherwise.
    # One member is disabled: the group lists it, the report leaves it out.
    created = int(time.time() * 1000)
    members = [person("crowd%03d" % i, "Crowd", "Member", "crowd%03d@example.org" % i, {"batch": ["b%d" % (i % 3)]},
                      enabled=i != 7, groups=[CROWD], createdTimestamp=created) for i in range(CROWD_COUNT)]
    for member in members:
        del member["credentials"]
    for start in range(0, CROWD_COUNT, 500):
        api.post("/admin/realms/%s/partialImport" % REALM,
                 {"ifResourceExists": "FAIL", "users": members[start:start + 500]})
    join(api, REALM, ids["erin"], crowd)
    # A group whose only member is disabled.
    join(api, REALM, ids["dave"], create_group(api, REALM, "retired"))

    # A master-realm user without any admin role, and one who may only view the realm's users.
    ids["norights"] = create_user(api, "master", person("norights", "No", "Rights", "norights@example.org"))
    ids["viewonly"] = create_user(api, "master", person("viewonly", "View", "Only", "viewonly@example.org"))
    grant_admin_roles(api, ids["viewonly"], REALM, ["view-users"])

    seed_roles(api, ids)

    api.post("/admin/realms", {"realm": LOCKED, "enabled": True})
    declare_attribute(api, LOCKED, DECLARED)
    # A user and a group, on which tavrin-seal -check sees the rights there.
    create_user(api, LOCKED, person("resident", "Re", "Sident", "resident@example.org"))
    create_group(api, LOCKED, "residents")
    seed_clients(api)
    return ids


# ---------------------------------------------------------------- expectations

def value_as_text(value):
    if isinstance(value, list):
        return "[" + " ".join(value_as_text(v) for v in value) + "]"
    if isinstance(value, str):
        return value
    return json.dumps(value, separators=(",", ":"))


FIELDS = {"ID": "id", "USERNAME": "username", "FIRSTNAME": "firstName", "LASTNAME": "lastName",
          "EMAIL": "email"}


def search(api, realm, name):
    from urllib.parse import quote
    return api.get("/admin/realms/%s/users?username=%s&exact=true&enabled=true" % (realm, quote(name, safe="")))


def all_users(api, realm):
    return api.get("/admin/realms/%s/users?first=0&max=-1" % realm)


def selected_where(api, realm, key, value):
    """The user names -where KEY=VALUE reports, from the server's own records:
    enabled users whose field (user name and e-mail lowered) or attribute equals VALUE."""
    fields = {k.lower(): k for k in ("email", "firstName", "lastName", "username")}
    field = fields.get(key.lower())
    names = []
    for user in all_users(api, realm):
        if user.get("enabled") is False:
            continue
        if field in ("email", "username"):
            found = user.get(field, "").lower() == value.lower()
        elif field:
            found = user.get(field) == value
        else:
            found = value in (user.get("attributes") or {}).get(key, [])
        if found:
            names.append(user["username"])
    return sorted(names, key=lambda n: n.encode())


def selected_members(api, realm, path):
    """The user names -group PATH reports: the group's enabled direct members."""
    group = api.get("/admin/realms/%s/group-by-path%s" % (realm, path))
    members = api.get("/admin/realms/%s/groups/%s/members?first=0&max=-1" % (realm, group["id"]))
    return sorted((u["username"] for u in members if u.get("enabled") is not False), key=lambda n: n.encode())


def expected_report(api, realm, names, items):
    """What tavrin-query prints for these names and items, from the server's
    own answers: (standard output, exit status)."""
    out = []
    printed = False
    for name in names:
        # The tool uses only records of the user asked for that are not
        # disabled: a server may list others (from 26, an empty name lists all).
        users = [u for u in search(api, realm, name)
                 if u.get("username", "").lower() == name.lower() and u.get("enabled") is not False]
        if not users:
            return "".join(out), 3
        results = {}
        user_id = ""
        for user in users:
            for item in items:
                user_id = user["id"]
                key = item.upper()
                if key == "ATTRIBUTES":
                    continue
                if key in FIELDS:
                    results[key] = user.get(FIELDS[key], "")
                    continue
                values = user.get("attributes", {}).get(item)
                if values:
                    results[key] = values[0]
        if "groups" in items or "groups_attributes" in items:
            groups = api.get("/admin/realms/%s/users/%s/groups" % (realm, users[-1]["id"]))
            if "groups" in items:
                for g in groups:
                    results["groups:%s,id" % g["name"]] = g["id"]
            if "groups_attributes" in items:
                for g in groups:
                    group = api.get("/admin/realms/%s/groups/%s" % (realm, g["id"]))
                    for attr, value in (group.get("attributes") or {}).items():
                        results["group_attributes:%s,attribute:%s" % (group["name"], attr)] = value_as_text(value)
        if not results:
            continue
        if printed and user_id:
            out.append("\n")
        out.append("result for %s:\n" % name)
        for key in sorted(results, key=lambda k: k.encode()):
            out.append("%s=%s\n" % (key, results[key]))
        printed = True
    return "".join(out), 0


def expected_json_lines(api, realm, names, items):
    """What tavrin-query -format json prints for these names and items, from the
    server's own answers: one line per user found, keys in the report's order."""
    lines = []
    for name in names:
        users = [u for u in search(api, realm, name)
                 if u.get("username", "").lower() == name.lower() and u.get("enabled") is not False]
        if not users:
            break
        user = users[-1]
        got = {}
        for item in items:
            key = item.upper()
            if key == "ATTRIBUTES":
                continue
            if key in FIELDS:
                if FIELDS[key] in user:
                    got[FIELDS[key]] = user[FIELDS[key]]
                continue
            if item in user.get("attributes", {}):
                got[item] = user["attributes"][item]
        line = {"username": user["username"], "id": user["id"], "items": dict(sorted(got.items()))}
        if "groups" in items or "groups_attributes" in items:
            line["groups"] = []
            for g in api.get("/admin/realms/%s/users/%s/groups" % (realm, user["id"])):
                entry = {"id": g["id"], "name": g["name"], "path": g["path"]}
                if "groups_attributes" in items:
                    group = api.get("/admin/realms/%s/groups/%s" % (realm, g["id"]))
                    entry["attributes"] = dict(sorted((group.get("attributes") or {}).items()))
                line["groups"].append(entry)
        lines.append(json.dumps(line, separators=(",", ":"), ensure_ascii=False) + "\n")
    return "".join(lines)


# ---------------------------------------------------------------- master sessions

def admin_cli_id(api):
    return api.get("/admin/realms/master/clients?clientId=admin-cli")[0]["id"]


def admin_cli_sessions(api):
    """The IDs of the master realm's open admin-cli sessions, less those of the API client itself."""
    sessions = api.get("/admin/realms/master/clients/%s/user-sessions" % admin_cli_id(api))
    return {s["id"] for s in sessions} - api.sessions


def admin_cli_session_count(api):
    """The server's own count of the master realm's admin-cli sessions (the API client's included)."""
    return api.get("/admin/realms/master/clients/%s/session-count" % admin_cli_id(api))["count"]


def set_master_token_lifespan(api, seconds, realm="master"):
    """Sets how long the master realm's (or another realm's) access tokens live; returns the
    setting it replaced."""
    before = api.get("/admin/realms/" + realm)["accessTokenLifespan"]
    api.put("/admin/realms/" + realm, {"accessTokenLifespan": seconds})
    return before
