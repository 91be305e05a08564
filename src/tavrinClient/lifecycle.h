#pragma once

// The server operations that change a user beyond its record: memberships of
// groups, realm and client role mappings, the user's sessions and its
// password, with the look-ups that turn the names an administrator gives into
// the IDs these requests carry. Each change is sent once, to the user's own
// URL; only 204 counts as applied, and a failure's cause names the operation.

#include <string>
#include <vector>

#include "tavrinClient/field_decoder.h"
#include "tavrinClient/session.h"

namespace tavrin {

// A role as the role mapping requests name it: the server takes a role only
// when both its ID and its name are the role's.
struct RoleRef {
  std::string ID;
  std::string NAME;
};

bool decode_value(JsonReader& reader, RoleRef& role);

// A client as its role requests address it: the server's ID for the clientId.
struct ClientRef {
  std::string ID;
  std::string CLIENT_ID;
};

bool decode_value(JsonReader& reader, ClientRef& client);

// A role a user holds, as a report names it: a realm role, or the role of
// the client whose clientId is CLIENT.
struct HeldRole {
  std::string ID;
  std::string NAME;
  // Empty for a realm role.
  std::string CLIENT;
};

// A client role as the admin console's list of a user's effective client
// roles gives it: "role" is its name, "client" the client's clientId.
bool decode_value(JsonReader& reader, HeldRole& role);

// "NAME" for a realm role, "CLIENT/NAME" for a client's.
std::string held_role_text(const HeldRole& role);

// One of a user's sessions, as the list of them gives it.
struct UserSession {
  std::string ID;
};

bool decode_value(JsonReader& reader, UserSession& session);

// "no realm role NAME in realm REALM".
std::string no_realm_role_cause(const std::string& name, const std::string& realm);

// "no client CLIENT_ID in realm REALM".
std::string no_client_cause(const std::string& client_id, const std::string& realm);

// "no role NAME in client CLIENT_ID of realm REALM".
std::string no_client_role_cause(const std::string& name, const std::string& client_id,
                                 const std::string& realm);

// The realm role of that name (the server compares names byte for byte); a
// missing one fails with no_realm_role_cause in err.
int ReceiveRealmRole(Session& session, const std::string& name, RoleRef& role, std::string& err);

// The client whose clientId is exactly client_id; none fails with
// no_client_cause in err.
int ReceiveClient(Session& session, const std::string& client_id, ClientRef& client,
                  std::string& err);

// The client's role of that name; a missing one fails with no_client_role_cause in err.
int ReceiveClientRole(Session& session, const ClientRef& client, const std::string& name,
                      RoleRef& role, std::string& err);

// The realm roles mapped to the user directly (not those it has through a
// composite role or a group).
int ReceiveRealmRoleMappings(Session& session, const std::string& user_id,
                             std::vector<RoleRef>& roles, std::string& err);

// The roles of the client mapped to the user directly.
int ReceiveClientRoleMappings(Session& session, const std::string& user_id, const ClientRef& client,
                              std::vector<RoleRef>& roles, std::string& err);

// The realm and client roles the user holds directly, through its groups and
// their parents, and through composite roles, as the admin console lists them:
// two requests, the realm's composite role mappings and the console's list of
// effective client roles, which the server gives whole. In the byte order of
// their texts (held_role_text).
int ReceiveEffectiveRoles(Session& session, const std::string& user_id,
                          std::vector<HeldRole>& roles, std::string& err);

// Sends ahead the two reads of ReceiveEffectiveRoles, tagged tag, when the session's client sends
// ahead.
void SendEffectiveRolesAhead(Session& session, const std::string& user_id, size_t tag);

// Adds the user to the group (join) or removes it: a PUT or a DELETE of the
// membership, which the server answers 204 whether or not it was there.
int ChangeMembership(Session& session, const std::string& user_id, const std::string& group_id,
                     bool join, std::string& err);

// Grants the roles to the user (grant) or revokes them: a POST or a DELETE of
// their list to the user's realm role mappings, or, with client, to its
// mappings of that client's roles.
int ChangeRoleMappings(Session& session, const std::string& user_id, const ClientRef* client,
                       const std::vector<RoleRef>& roles, bool grant, std::string& err);

// The user's sessions that a logout ends (offline sessions are not among them).
int ReceiveUserSessions(Session& session, const std::string& user_id,
                        std::vector<UserSession>& sessions, std::string& err);

// Ends the user's sessions: a POST to the user's logout, answered 204.
int EndUserSessions(Session& session, const std::string& user_id, std::string& err);

// Sets the user's password, temporary (the user must change it at the next
// login) or not. The password is hidden in every text quoted from the
// server and wiped from the request once it is sent; a password the realm's
// policy refuses gives the server's reason in err.
int ResetPassword(Session& session, const std::string& user_id, const std::string& password,
                  bool temporary, std::string& err);

// Creates a user from its representation (a JSON object): a POST to the
// realm's users, answered 201. A name or e-mail address another user has is
// refused with 409, whose reason the server gives in err.
int CreateUser(Session& session, std::string body, std::string& err);

// Deletes the user: a DELETE of its URL, answered 204.
int DeleteUser(Session& session, const std::string& user_id, std::string& err);

// Whether the user of that ID is still there: its read answered 200 (true)
// or 404 (false); -1 with err set for any other answer.
int UserExists(Session& session, const std::string& user_id, bool& exists, std::string& err);

}  // namespace tavrin
