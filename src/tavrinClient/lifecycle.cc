/*
 * Sends the requests that change or look up a user beyond its record, building every URL from the
 * session's endpoint and realm with each name and ID escaped. Every change goes through
 * send_change, which keeps redirects to SamePath and logs any answer judge_response refuses. Lists
 * are read through SendRequest, and records named by the caller through read_named, which turns a
 * 404 into the caller's own cause. Role and client look-ups check that the record answered is the
 * one asked for and has a usable ID before it can go into a later request. Bodies that held a
 * password or a client's secret are wiped once used.
 */
#include "tavrinClient/lifecycle.h"

#include <algorithm>

#include "output.h"
#include "tavrinClient/auth.h"
#include "tavrinClient/diagnosis.h"
#include "tavrinClient/reads.h"
#include "tavrinClient/secrets.h"
#include "tavrinClient/url.h"
#include "unicode.h"
#include "wipe.h"

namespace tavrin {

namespace {

// Sends one change to a URL of the user: only there, and only 204 counts as
// applied. The body is wiped once sent, whatever it held.
int send_change(Session& session, const char* method, const std::string& url, std::string& body,
                Operation op, std::string& err) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.redirects = HttpRequest::Redirects::SamePath;
  // An empty body, as membership changes, logout and delete send, goes without a content type.
  if (!body.empty()) request.headers.push_back("Content-Type: application/json");
  // Swapped rather than moved, so that body is left a known empty text to wipe.
  request.body.swap(body);
  HttpResponse response;
  int sent = SendAuthorised(session, request, op, response, err);
  // Both are wiped: request.body holds what was sent, and body holds whatever the swap left in it.
  wipe(request.body);
  wipe(body);
  // When nothing usable came back, err is left as SendAuthorised set it and the response is not
  // judged.
  if (sent != 0) return -1;
  std::string entry;
  // judge_response decides whether the answer counts as applied; on a refusal it fills entry for
  // the log and err for the caller.
  if (judge_response(response, op, entry, err, acting_as(session.login_place())) == 0) return 0;
  log_line(entry);
  return -1;
}

// Reads a record that a look-up names: a 404 fails with missing as the cause.
template <typename T>
int read_named(Session& session, const std::string& url, Operation op, T& target,
               const std::string& missing, std::string& err) {
  AnswerText body;
  long status = 0;
  // Only a 404 replaces err with missing; any other failure keeps the cause fetch_body gave.
  if (fetch_body(session, url, op, body, err, &status) != 0) {
    if (status == 404) err = missing;
    return -1;
  }
  return decode_answer(body, op, target, err);
}

// A role answered for a name must be that role, with an ID a request can carry.
int check_role(const RoleRef& role, const std::string& name, Operation op, std::string& err) {
  // Compared byte for byte with the name asked for: asking for admin and being answered Admin
  // fails here.
  if (role.NAME != name) {
    log_line("Error: the server answered with another role");
    err = std::string(operation_name(op)) + " failed: the server answered with the role \"" +
          role.NAME + "\" for " + name;
    return -1;
  }
  // The ID is what the mapping requests carry later, so one that usable_id refuses stops the
  // operation now.
  if (!usable_id(role.ID)) {
    log_line("Error: the role record has no usable ID");
    err = std::string(operation_name(op)) + " failed: the role " + name + " has the ID \"" +
          role.ID + "\", which names no single role";
    return -1;
  }
  return 0;
}

// The role mappings' URL of a user: its realm roles, or one client's roles.
std::string mappings_url(const Session& session, const std::string& user_id,
                         const ClientRef* client) {
  // For a user u and a client of ID c: user_url(u) + "/role-mappings/clients/c"; with no client,
  // user_url(u) + "/role-mappings/realm".
  std::string url = user_url(session, user_id) + "/role-mappings/";
  if (client == nullptr) return url + "realm";
  return url + "clients/" + path_escape(client->ID);
}

}  // namespace

bool decode_value(JsonReader& reader, RoleRef& role) {
  return FieldDecoder().text("id", role.ID).text("name", role.NAME).apply(reader);
}

// The console's list names the role under "role" and its client's clientId under "client", not
// under "name".
bool decode_value(JsonReader& reader, HeldRole& role) {
  return FieldDecoder()
      .text("id", role.ID)
      .text("role", role.NAME)
      .text("client", role.CLIENT)
      .apply(reader);
}

// A realm role reader gives "reader"; the role reader of the client app gives "app/reader".
std::string held_role_text(const HeldRole& role) {
  if (role.CLIENT.empty()) return role.NAME;
  std::string text = role.CLIENT;
  text += '/';
  text += role.NAME;
  return text;
}

bool decode_value(JsonReader& reader, ClientRef& client) {
  return FieldDecoder().text("id", client.ID).text("clientId", client.CLIENT_ID).apply(reader);
}

bool decode_value(JsonReader& reader, UserSession& session) {
  return FieldDecoder().text("id", session.ID).apply(reader);
}

std::string no_realm_role_cause(const std::string& name, const std::string& realm) {
  return "no realm role " + name + " in realm " + realm;
}

std::string no_client_cause(const std::string& client_id, const std::string& realm) {
  return "no client " + client_id + " in realm " + realm + "; -client takes the client's clientId";
}

std::string no_client_role_cause(const std::string& name, const std::string& client_id,
                                 const std::string& realm) {
  return "no role " + name + " in client " + client_id + " of realm " + realm;
}

int ReceiveRealmRole(Session& session, const std::string& name, RoleRef& role, std::string& err) {
  // Cleared first, so that a failed read leaves no field of an earlier role behind.
  role = {};
  if (read_named(
          session, realm_url(session.endpoint(), session.realm()) + "/roles/" + path_escape(name),
          Operation::RealmRole, role, no_realm_role_cause(name, session.realm()), err) != 0) {
    return -1;
  }
  return check_role(role, name, Operation::RealmRole, err);
}

int ReceiveClient(Session& session, const std::string& client_id, ClientRef& client,
                  std::string& err) {
  AnswerText body;
  // The clientId goes into the query escaped; whatever the server lists is filtered again below.
  if (fetch_body(session,
                 realm_url(session.endpoint(), session.realm()) +
                     "/clients?clientId=" + query_escape(client_id),
                 Operation::ClientLookup, body, err) != 0) {
    return -1;
  }
  std::vector<ClientRef> clients;
  std::string why;
  int decoded = decode_json(body.view(), clients, &why);
  // A client's representation holds its secret.
  body.wipe();
  if (decoded != 0) {
    log_line(kUnreadable);
    err = "client lookup failed: " + why;
    return -1;
  }
  // The server's own filter is not relied upon: only that clientId, byte for byte.
  for (ClientRef& found : clients) {
    if (found.CLIENT_ID != client_id) continue;
    if (!usable_id(found.ID)) {
      log_line("Error: the client record has no usable ID");
      err = "client lookup failed: the client " + client_id + " has the ID \"" + found.ID +
            "\", which names no single client";
      return -1;
    }
    client = std::move(found);
    return 0;
  }
  err = no_client_cause(client_id, session.realm());
  // The server lists no client at all to a login that may not view clients.
  if (clients.empty()) {
    err += "; without the role view-clients " + acting_as(session.login_place()) +
           " finds no client at all";
  }
  return -1;
}

int ReceiveClientRole(Session& session, const ClientRef& client, const std::string& name,
                      RoleRef& role, std::string& err) {
  // Cleared first, as ReceiveRealmRole does.
  role = {};
  std::string url = realm_url(session.endpoint(), session.realm()) + "/clients/" +
                    path_escape(client.ID) + "/roles/" + path_escape(name);
  if (read_named(session, url, Operation::ClientRole, role,
                 no_client_role_cause(name, client.CLIENT_ID, session.realm()), err) != 0) {
    return -1;
  }
  return check_role(role, name, Operation::ClientRole, err);
}

int ReceiveRealmRoleMappings(Session& session, const std::string& user_id,
                             std::vector<RoleRef>& roles, std::string& err) {
  return SendRequest(session, mappings_url(session, user_id, nullptr), Operation::RoleMappings,
                     roles, err);
}

int ReceiveClientRoleMappings(Session& session, const std::string& user_id, const ClientRef& client,
                              std::vector<RoleRef>& roles, std::string& err) {
  return SendRequest(session, mappings_url(session, user_id, &client), Operation::RoleMappings,
                     roles, err);
}

namespace {

// The user's realm role mappings URL with "/composite" appended.
std::string effective_realm_roles_url(const Session& session, const std::string& user_id) {
  return mappings_url(session, user_id, nullptr) + "/composite";
}

std::string effective_client_roles_url(const Session& session, const std::string& user_id) {
  return realm_url(session.endpoint(), session.realm()) + "/ui-ext/effective-roles/users/" +
         path_escape(user_id);
}

}  // namespace

// Both reads carry the same tag, in the order ReceiveEffectiveRoles makes its two requests.
void SendEffectiveRolesAhead(Session& session, const std::string& user_id, size_t tag) {
  SendReadAhead(session, effective_realm_roles_url(session, user_id), tag);
  SendReadAhead(session, effective_client_roles_url(session, user_id), tag);
}

int ReceiveEffectiveRoles(Session& session, const std::string& user_id,
                          std::vector<HeldRole>& roles, std::string& err) {
  // Cleared first, so that a failed request leaves it empty.
  roles.clear();
  std::vector<RoleRef> realm_roles;
  if (SendRequest(session, effective_realm_roles_url(session, user_id),
                  Operation::EffectiveRealmRoles, realm_roles, err) != 0) {
    return -1;
  }
  std::vector<HeldRole> client_roles;
  if (SendRequest(session, effective_client_roles_url(session, user_id),
                  Operation::EffectiveClientRoles, client_roles, err) != 0) {
    return -1;
  }
  roles.reserve(realm_roles.size() + client_roles.size());
  // Realm roles get an empty CLIENT, which held_role_text prints as the bare name.
  for (RoleRef& role : realm_roles) roles.push_back({std::move(role.ID), std::move(role.NAME), {}});
  for (HeldRole& role : client_roles) {
    // Without its client a client role would pass for a realm role.
    if (role.CLIENT.empty()) {
      log_line(kUnreadable);
      err = std::string(operation_name(Operation::EffectiveClientRoles)) + " failed: the role " +
            role.NAME + " is listed without its client";
      return -1;
    }
    roles.push_back(std::move(role));
  }
  // One order for realm and client roles together: "admin" sorts before "app/reader", since 'd'
  // comes before 'p'.
  std::sort(roles.begin(), roles.end(), [](const HeldRole& a, const HeldRole& b) {
    return held_role_text(a) < held_role_text(b);
  });
  return 0;
}

int ChangeMembership(Session& session, const std::string& user_id, const std::string& group_id,
                     bool join, std::string& err) {
  // An empty body, so the request goes without a content type.
  std::string none;
  return send_change(session, join ? "PUT" : "DELETE",
                     user_url(session, user_id) + "/groups/" + path_escape(group_id), none,
                     Operation::MembershipChange, err);
}

int ChangeRoleMappings(Session& session, const std::string& user_id, const ClientRef* client,
                       const std::vector<RoleRef>& roles, bool grant, std::string& err) {
  // Each role goes as an object with both its id and its name, since the server takes a role only
  // when both match.
  Json::List list;
  for (const RoleRef& role : roles) {
    list.push_back(Json::object({{"id", Json(role.ID)}, {"name", Json(role.NAME)}}));
  }
  std::string body;
  write_json(Json::array(std::move(list)), body);
  // A null client sends the list to the realm mappings; a client sends it to that client's
  // mappings.
  return send_change(session, grant ? "POST" : "DELETE", mappings_url(session, user_id, client),
                     body, Operation::RoleChange, err);
}

int ReceiveUserSessions(Session& session, const std::string& user_id,
                        std::vector<UserSession>& sessions, std::string& err) {
  return SendRequest(session, user_url(session, user_id) + "/sessions", Operation::UserSessions,
                     sessions, err);
}

int EndUserSessions(Session& session, const std::string& user_id, std::string& err) {
  std::string none;
  return send_change(session, "POST", user_url(session, user_id) + "/logout", none,
                     Operation::SessionsEnd, err);
}

int ResetPassword(Session& session, const std::string& user_id, const std::string& password,
                  bool temporary, std::string& err) {
  // JSON carries text only: other bytes would be sent as U+FFFD, another password.
  for (size_t i = 0; i < password.size();) {
    char32_t c;
    size_t length =
        static_cast<unsigned char>(password[i]) < 0x80 ? 1 : decode_utf8(password, i, c);
    if (length == 0) {
      err = "password reset failed: the password is not UTF-8 text, which the server takes";
      return -1;
    }
    i += length;
  }
  // The hold lives until the function returns, which covers the sending and the judging in
  // send_change.
  SecretHold hold(password);
  std::string body;
  // Room for the whole body at once, so that no copy of the password is left behind by a growth.
  body.reserve(64 + 6 * password.size());
  body += R"({"type":"password","value":)";
  Json value;
  // The Json text gets its own exact reservation, so its copy of the password is not regrown
  // either before wipe clears it.
  std::string& text = value.make_text();
  text.reserve(password.size());
  text.append(password);
  write_json(value, body);
  wipe(text);
  body += temporary ? R"(,"temporary":true})" : R"(,"temporary":false})";
  return send_change(session, "PUT", user_url(session, user_id) + "/reset-password", body,
                     Operation::PasswordReset, err);
}

// body is taken by value, so send_change wipes this copy and not the caller's.
int CreateUser(Session& session, std::string body, std::string& err) {
  return send_change(session, "POST", realm_url(session.endpoint(), session.realm()) + "/users",
                     body, Operation::UserCreate, err);
}

int DeleteUser(Session& session, const std::string& user_id, std::string& err) {
  std::string none;
  return send_change(session, "DELETE", user_url(session, user_id), none, Operation::UserDelete,
                     err);
}

int UserExists(Session& session, const std::string& user_id, bool& exists, std::string& err) {
  HttpRequest request;
  request.url = user_url(session, user_id);
  HttpResponse response;
  // Set false first, so every failure returns with exists false.
  exists = false;
  if (SendAuthorised(session, request, Operation::ReadBack, response, err) != 0) return -1;
  // A user that is gone is the answer asked for, not a failure to log.
  if (response.outcome == HttpResponse::Outcome::Complete && response.status == 404) return 0;
  std::string entry;
  if (judge_response(response, Operation::ReadBack, entry, err, acting_as(session.login_place())) !=
      0) {
    log_line(entry);
    return -1;
  }
  exists = true;
  return 0;
}

}  // namespace tavrin
