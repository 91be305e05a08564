#pragma once

// What a finished request means for the operation that sent it: the fixed log
// entry the tools write for each kind of failure, and the cause in words an
// administrator can act on. Pure, so that every case is testable without a server.

#include <string>
#include <string_view>

#include "tavrinClient/http.h"

namespace tavrin {

// The server operations the tools use, as causes name them.
enum class Operation {
  Login,
  UserSearch,
  UserGroups,
  Group,
  Update,
  ReadBack,
  UserProfile,
  ServerInfo,
  Renewal,
  Logout,
  GroupByPath,
  GroupMembers,
  Realm,
  RealmRole,
  ClientLookup,
  ClientRole,
  RoleMappings,
  MembershipChange,
  RoleChange,
  UserSessions,
  SessionsEnd,
  PasswordReset,
  UserCreate,
  UserDelete,
  EffectiveRealmRoles,
  EffectiveClientRoles,
  RoleUsers,
  RoleGroups,
  GroupChildren
};

// "login", "user search", "user's groups", "group", "update", "read-back of the user",
// "user profile", "server info", "token renewal", "logout", "group lookup by path",
// "group's members", "realm read", "realm role lookup", "client lookup", "client role lookup",
// "user's role mappings", "group membership change", "role mapping change", "user's sessions",
// "logout of the user", "password reset", "user creation", "user deletion", "user's effective
// realm roles", "user's effective client roles", "role's users", "role's groups", "group's
// subgroups".
const char* operation_name(Operation op);

// The fixed log entries.
inline constexpr const char* kNoResponse = "Login failed, check the connection, client.Do()";
inline constexpr const char* kNot200 = "Error: status code is not 200 OK";
inline constexpr const char* kNot204 = "Error: status code is not 204 No Content";
inline constexpr const char* kNot201 = "Error: status code is not 201 Created";
inline constexpr const char* kUnreadable = "Error while reading body";
inline constexpr const char* kBadUrl =
    "Error: the request URL is not valid, check the endpoint and the realm";

// 0 when the response is the operation's success (200 with the whole body; 204
// for the update, the logout, the deletion of a user and the changes of a
// user's memberships, roles, sessions and password, and 201 for a user's
// creation, whose bodies are never read). Otherwise -1 with
// entry set to the fixed log entry ("Error: status code is N \n" for a refused
// update) and cause to "OPERATION failed: WHY": libcurl's text for a failed
// request (naming the proxy and its variable when one was used), or the status
// with the server's own error words from a small JSON error body and, where one
// is known, the fix: the role a 403 lacks (the role of the realm's admin
// client that who, the login the request acted as, needs), the realm setting a refused user name
// change needs. What the cause quotes of the server (its words, a redirect's
// target) has the run's secrets hidden (hide_secrets).
int judge_response(const HttpResponse& response, Operation op, std::string& entry,
                   std::string& cause, std::string_view who = "the admin user");

// True when the login was refused for its user name or password: 401, or 400
// "invalid_grant", without words that name another reason.
bool password_refused(const HttpResponse& response);

// True for the server's 404 of a realm it does not have ("Realm not found.").
bool realm_missing(const HttpResponse& response);

// The server's words from a small JSON error body: "error: error_description",
// or "errorMessage", each with the run's secrets hidden (hide_secrets) and cut
// to a few hundred bytes; empty when the body is larger than a few KiB or holds neither.
std::string server_error_text(std::string_view body);

}  // namespace tavrin
