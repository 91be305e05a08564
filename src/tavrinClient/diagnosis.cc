#include "tavrinClient/diagnosis.h"

#include "tavrinClient/json.h"
#include "tavrinClient/secrets.h"

namespace tavrin {

namespace {

// Error bodies larger than this are not looked into.
constexpr size_t kMaxErrorBody = 4096;
// The most of one server text that a cause quotes.
constexpr size_t kMaxServerText = 200;

// The last text member of that name; "" when there is none.
std::string member_text(const Json& object, const char* key) {
  std::string text;
  for (const auto& [name, value] : object.members()) {
    if (name == key && value.is_string()) text = value.text();
  }
  return text;
}

// A text of the server's as a cause quotes it: the run's secrets hidden in it
// (a server may echo the form it was sent), then cut to kMaxServerText.
std::string quoted(std::string_view text) {
  std::string shown = hide_secrets(text);
  if (shown.size() > kMaxServerText) {
    shown.resize(kMaxServerText);
    shown += "...";
  }
  return shown;
}

// The last text member of that name in a small JSON error body; "" without one.
std::string error_member(std::string_view body, const char* key) {
  if (body.empty() || body.size() > kMaxErrorBody) return "";
  Json document;
  if (parse_json(body, document, nullptr) != 0 || !document.is_object()) return "";
  return member_text(document, key);
}

// The role of the server's realm-management client that an operation needs.
const char* needed_role(Operation op) {
  switch (op) {
    case Operation::Update:
    case Operation::MembershipChange:
    case Operation::RoleChange:
    case Operation::SessionsEnd:
    case Operation::PasswordReset:
    case Operation::UserCreate:
    case Operation::UserDelete:
      return "manage-users";
    case Operation::UserSearch:
    case Operation::RoleMappings:
    case Operation::UserSessions:
    case Operation::UserGroups:
    case Operation::Group:
    case Operation::ReadBack:
    case Operation::GroupByPath:
    case Operation::GroupMembers:
    case Operation::EffectiveRealmRoles:
    case Operation::EffectiveClientRoles:
    case Operation::GroupChildren:
    case Operation::RoleUsers:
      return "view-users";
    case Operation::RoleGroups:
      return "query-groups";
    case Operation::RealmRole:
      return "view-realm";
    case Operation::ClientLookup:
    case Operation::ClientRole:
      return "view-clients";
    case Operation::Login:
    case Operation::UserProfile:
    case Operation::ServerInfo:
    case Operation::Renewal:
    case Operation::Logout:
    case Operation::Realm:
      break;
  }
  return nullptr;
}

// The operations whose success is 204 without a body, besides the update.
bool no_content(Operation op) {
  return op == Operation::Logout || op == Operation::MembershipChange ||
         op == Operation::RoleChange || op == Operation::SessionsEnd ||
         op == Operation::PasswordReset || op == Operation::UserDelete;
}

std::string status_cause(long status, std::string_view body, Operation op, std::string_view who) {
  std::string cause = "status " + std::to_string(status);
  std::string said = server_error_text(body);
  if (!said.empty()) cause += " (" + said + ")";
  if (status == 403) {
    const char* role = needed_role(op);
    cause += "; ";
    cause += who;
    cause += role != nullptr ? std::string(" needs the role ") + role + " for this"
                             : std::string(" lacks the right for this");
  }
  if (op == Operation::Update && status == 400 &&
      error_member(body, "errorMessage") == "error-user-attribute-read-only" &&
      error_member(body, "field") == "username") {
    cause += "; the realm does not let administrators edit user names";
  }
  return cause;
}

// libcurl's words, which may quote what the server sent (a redirect's target).
std::string transport_text(const HttpResponse& response) {
  if (!response.error.empty()) return hide_secrets(response.error);
  return curl_easy_strerror(response.code);
}

// libcurl's text, and the proxy the request went through: a proxy the
// administrator did not think of is often why no answer came.
std::string transport_cause(const HttpResponse& response) {
  std::string cause = transport_text(response);
  if (!response.proxy_variable.empty()) {
    cause += "; the proxy " + response.proxy + " comes from " + response.proxy_variable +
             " in the environment";
  }
  return cause;
}

std::string redirect_cause(const HttpResponse& response, Operation op) {
  std::string cause = "the server redirected the " + std::string(operation_name(op)) + " to " +
                      hide_secrets(response.refused_redirect) + " (status " +
                      std::to_string(response.redirect_status) + ")";
  if (op == Operation::Login) return cause + "; set that as the endpoint";
  return cause + "; nothing was sent there";
}

}  // namespace

const char* operation_name(Operation op) {
  switch (op) {
    case Operation::Login:
      return "login";
    case Operation::UserSearch:
      return "user search";
    case Operation::UserGroups:
      return "user's groups";
    case Operation::Group:
      return "group";
    case Operation::Update:
      return "update";
    case Operation::ReadBack:
      return "read-back of the user";
    case Operation::UserProfile:
      return "user profile";
    case Operation::ServerInfo:
      return "server info";
    case Operation::Renewal:
      return "token renewal";
    case Operation::Logout:
      return "logout";
    case Operation::GroupByPath:
      return "group lookup by path";
    case Operation::GroupMembers:
      return "group's members";
    case Operation::Realm:
      return "realm read";
    case Operation::RealmRole:
      return "realm role lookup";
    case Operation::ClientLookup:
      return "client lookup";
    case Operation::ClientRole:
      return "client role lookup";
    case Operation::RoleMappings:
      return "user's role mappings";
    case Operation::MembershipChange:
      return "group membership change";
    case Operation::RoleChange:
      return "role mapping change";
    case Operation::UserSessions:
      return "user's sessions";
    case Operation::SessionsEnd:
      return "logout of the user";
    case Operation::PasswordReset:
      return "password reset";
    case Operation::UserCreate:
      return "user creation";
    case Operation::UserDelete:
      return "user deletion";
    case Operation::EffectiveRealmRoles:
      return "user's effective realm roles";
    case Operation::EffectiveClientRoles:
      return "user's effective client roles";
    case Operation::RoleUsers:
      return "role's users";
    case Operation::RoleGroups:
      return "role's groups";
    case Operation::GroupChildren:
      return "group's subgroups";
  }
  return "request";
}

std::string server_error_text(std::string_view body) {
  if (body.empty() || body.size() > kMaxErrorBody) return "";
  Json document;
  if (parse_json(body, document, nullptr) != 0 || !document.is_object()) return "";
  std::string error = quoted(member_text(document, "error"));
  std::string description = quoted(member_text(document, "error_description"));
  std::string message = quoted(member_text(document, "errorMessage"));
  std::string text = error;
  if (!description.empty()) text += (text.empty() ? "" : ": ") + description;
  if (!message.empty()) text += (text.empty() ? "" : "; ") + message;
  return text;
}

bool realm_missing(const HttpResponse& response) {
  return response.outcome == HttpResponse::Outcome::Complete && response.status == 404 &&
         error_member(response.body, "error").rfind("Realm not found", 0) == 0;
}

bool password_refused(const HttpResponse& response) {
  if (response.outcome != HttpResponse::Outcome::Complete) return false;
  if (response.status != 401 && response.status != 400) return false;
  std::string error = error_member(response.body, "error");
  std::string description = error_member(response.body, "error_description");
  // A disabled account or one with actions pending is refused with the same error.
  if (!description.empty() && description != "Invalid user credentials") return false;
  return response.status == 401 || error == "invalid_grant";
}

int judge_response(const HttpResponse& response, Operation op, std::string& entry,
                   std::string& cause, std::string_view who) {
  using Outcome = HttpResponse::Outcome;
  const bool update = op == Operation::Update;
  entry.clear();
  cause.clear();
  std::string why;
  if (response.outcome == Outcome::BadUrl || response.outcome == Outcome::NoResponse) {
    bool bad_url = response.outcome == Outcome::BadUrl && op != Operation::Login;
    entry = bad_url ? kBadUrl : kNoResponse;
    why = response.refused_redirect.empty() ? transport_cause(response)
                                            : redirect_cause(response, op);
  } else if (update) {
    if (response.status == 204) return 0;
    entry = "Error: status code is " + std::to_string(response.status) + " \n";
    why = status_cause(response.status, response.body, op, who);
  } else if (op == Operation::UserCreate) {
    // The new user's place is read back by its name, not from the answer.
    if (response.status == 201) return 0;
    entry = kNot201;
    why = status_cause(response.status, response.body, op, who);
  } else if (no_content(op)) {
    // A 200 is the server's logout page, shown when the session was not named: nothing ended.
    if (response.status == 204) return 0;
    entry = kNot204;
    why = status_cause(response.status, response.body, op, who);
  } else if (response.status != 200) {
    entry = kNot200;
    why = status_cause(response.status, response.body, op, who);
  } else if (response.outcome != Outcome::Complete) {
    entry = kUnreadable;
    // The client's own refusal (too large, an unrequested coding) says it all.
    why = response.code == CURLE_WRITE_ERROR ? response.error
                                             : "the answer broke off: " + transport_text(response);
  } else {
    return 0;
  }
  cause = std::string(operation_name(op)) + " failed: " + why;
  return -1;
}

}  // namespace tavrin
