/*
 * Builds the -check report on the client configuration, the login and the realm. check_setup reads
 * the configuration and reports its warnings, endpoint and realm. When the endpoint and
 * credentials are usable, it logs in with the stored credentials and reads the realm, one user,
 * one group and the user profile. Each result is a Finding of an ok flag, a text and advice, which
 * Report::add prints as one line. The advice is chosen from the HTTP answer: transport failures by
 * curl code, refused logins by status and the server's error fields, and refused reads by 403 or
 * 404. A failed login or realm read ends the report.
 */
#include "tavrin-seal/setup_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "credentials.h"
#include "fernet.h"
#include "output.h"
#include "paths.h"
#include "tavrin-seal/run.h"
#include "tavrinClient/auth.h"
#include "tavrinClient/diagnosis.h"
#include "tavrinClient/issuer.h"
#include "tavrinClient/limits.h"
#include "tavrinClient/reads.h"
#include "tavrinClient/records.h"
#include "tavrinClient/session.h"
#include "tavrinClient/url.h"
#include "unicode.h"

namespace tavrin::seal {

namespace {

// Appended to the endpoint only to test that the two form a URL.
constexpr const char* kTokenPath = "/realms/master/protocol/openid-connect/token";
// With the policy's two values that store undeclared attributes, as the admin console names them.
std::string policy_fix() {
  std::string fix = "declare the attributes in the realm's user profile, or set ";
  fix += kUnmanagedPolicySetting;
  fix += " to Enabled or Only administrators can write";
  return fix;
}

// The member of that name in a JSON object; null when there is none.
const Json& member(const Json& object, std::string_view name) {
  // A static null lets a reference come back for a missing member, so lookups chain without
  // checks, as in member(member(claims, "resource_access"), client). For duplicate keys the first
  // one wins.
  static const Json kNone;
  if (!object.is_object()) return kNone;
  for (const auto& [key, value] : object.members()) {
    if (key == name) return value;
  }
  return kNone;
}

// Empty also when the member is present but is not a string.
std::string member_text(const Json& object, std::string_view name) {
  const Json& value = member(object, name);
  return value.is_string() ? value.text() : "";
}

// The first record of a JSON list; null when the list is empty or not a list.
const Json& first_record(const Json& list) {
  static const Json kNone;
  return list.is_array() && !list.elements().empty() ? list.elements().front() : kNone;
}

// The endpoint as written but for its user information, which may hold a password.
std::string shown_endpoint(const std::string& endpoint) { return proxy_for_message(endpoint); }

// The tools speak HTTP only: an endpoint with another scheme, or none, reaches no server.
bool web_scheme(std::string_view endpoint) {
  std::string scheme = ascii_lowered(endpoint.substr(0, endpoint.find("://")));
  return endpoint.find("://") != std::string_view::npos && (scheme == "http" || scheme == "https");
}

// Where the endpoint is set, for a fix to point at.
std::string endpoint_place(const Target& target) {
  return "the endpoint in " + line_of(target.sources.endpoint_line, target.conf_path);
}

// Where the realm is set, for a fix to point at.
std::string realm_fix(const Target& target) {
  // -realm takes precedence over the configuration, and a realm_line of 0 means that no line set
  // the realm.
  if (!target.realm_option.empty()) return "give -realm the name of a realm of the server";
  if (target.sources.realm_line == 0) {
    return "add a line \"realm = NAME\" to " + target.conf_path;
  }
  return "correct the realm in " + line_of(target.sources.realm_line, target.conf_path);
}

// Where the login gets rights in a realm: roles of the realm's client in the
// master realm for an admin there, or the service account's roles of the admin
// client that its own realm has for the realm.
std::string role_fix(const Target& target, const std::string& username, const std::string& realm,
                     const std::string& roles) {
  // Example: user admin with no login realm, realm sales and roles "view-users" gives "in the
  // master realm, give admin the role view-users of the client sales-realm".
  const bool client = !target.login_realm.empty();
  std::string fix =
      !client || target.login_realm == kDefaultLoginRealm ? "in the master realm, give " : "give ";
  fix += client ? "the service account of " + username : username;
  fix += roles.find(' ') == std::string::npos ? " the role " : " the roles ";
  fix += roles;
  fix += " of the client ";
  fix += client ? admin_client(target.login_realm, realm) : realm + "-realm";
  return fix;
}

// What is left to try after an answer nothing more is known of: an endpoint
// that is not the identity server, the server's own words in its log, or, with
// no answer at all, the connection once more.
std::string server_fix(long status, const Target& target) {
  // Status 0 means no answer came. A 200 where a failure was met means something other than the
  // identity server answered.
  if (status == 0) {
    return "check that the server at " + endpoint_place(target) + " answers, then check again";
  }
  if (status == 200) {
    return "the endpoint does not answer as the identity server: correct " + endpoint_place(target);
  }
  return "see the server's log";
}

std::string login_status_fix(const HttpResponse& answer, const Target& target,
                             const std::string& username) {
  Json body;
  // Bodies over 4096 bytes are not parsed, so their error fields stay empty and the choice falls
  // to the status.
  if (answer.body.size() <= 4096) parse_json(answer.body.view(), body, nullptr);
  std::string error = member_text(body, "error");
  std::string description = member_text(body, "error_description");
  long status = answer.status;
  // The tests run from the most specific to the most general, and the first match decides.
  if (status == 404) {
    return "the server has no token endpoint there: correct the path of " + endpoint_place(target) +
           " (a server published under a sub-path such as /auth needs it, others must not have it)";
  }
  if (error == "missingNormalization") {
    return "remove the trailing \"/\" from " + endpoint_place(target);
  }
  if (description == "Account disabled")
    return "enable the user " + username + " in the master realm";
  if (description == "Account is not fully set up") {
    return "complete or remove the required actions of " + username + " in the master realm";
  }
  if (error == "unauthorized_client" || error == "invalid_client") {
    return "enable the client admin-cli of the master realm with direct access grants";
  }
  return server_fix(status, target);
}

std::string tls_fix(const HttpResponse& answer, const Target& target, const std::string& issuer) {
  const std::string& error = answer.error;
  // A host mismatch is recognised by words in curl's error text, not by its code.
  if (error.find("subject name") != std::string::npos ||
      error.find("does not match") != std::string::npos) {
    return "use the host name the server's certificate is issued for in " + endpoint_place(target) +
           ", or give the server a certificate for this name";
  }
  if (error.find("expired") != std::string::npos) return "renew the server's certificate";
  // The issuer is empty when none was learned from the server's certificate, and the CA is then
  // described without a name.
  std::string ca = issuer.empty()
                       ? "the CA that issued the server's certificate"
                       : "the CA \"" + issuer + "\", which issued the server's certificate";
  return "make this machine trust " + ca +
         ": put its certificate into /usr/local/share/ca-certificates/ as a .crt file and run "
         "update-ca-certificates";
}

std::string transport_fix(const HttpResponse& answer, const Target& target,
                          const std::string& issuer) {
  // A refused redirect or a proxy taken from the environment is reported in preference to the curl
  // code.
  if (!answer.refused_redirect.empty()) {
    return "put the address the server redirects to in " + endpoint_place(target);
  }
  if (!answer.proxy_variable.empty()) {
    return "the request went through the proxy " + answer.proxy + " from " + answer.proxy_variable +
           " in the environment: start that proxy, correct the variable, or name the server's "
           "host in no_proxy";
  }
  switch (answer.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "correct the host name of " + endpoint_place(target);
    case CURLE_COULDNT_CONNECT:
      return "start the server, or correct the host and port of " + endpoint_place(target);
    case CURLE_OPERATION_TIMEDOUT:
      return "check the host and port of " + endpoint_place(target) + " and any firewall between";
    case CURLE_PEER_FAILED_VERIFICATION:
      return tls_fix(answer, target, issuer);
    case CURLE_SSL_CONNECT_ERROR:
    // These codes arise when TLS meets a plain port or plain HTTP meets a TLS port, hence the one
    // scheme-and-port advice.
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
      return "check the scheme and port of " + endpoint_place(target) +
             ": https:// goes with the server's TLS port, http:// with its plain one";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "write " + endpoint_place(target) + " with http:// or https://";
    default:
      return "check " + endpoint_place(target);
  }
}

// The roles a token's middle part names under resource_access.CLIENT.roles;
// -1 when the token is no JWT with a JSON payload.
int token_roles(const std::string& token, const std::string& client,
                std::vector<std::string>& roles) {
  roles.clear();
  size_t first = token.find('.');
  // With no first dot, second stays npos and the token is rejected.
  size_t second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos) return -1;
  std::string part = token.substr(first + 1, second - first - 1);
  // Base64 of length 4n+1 cannot decode. Other lengths are padded: a 22-character part gets "=="
  // to reach 24.
  if (part.size() % 4 == 1) return -1;
  part.append((4 - part.size() % 4) % 4, '=');
  std::string payload;
  Json claims;
  if (!fernet::base64_decode(part, true, payload) || parse_json(payload, claims, nullptr) != 0 ||
      !claims.is_object()) {
    return -1;
  }
  // Missing levels yield null, so a token without this client's roles returns 0 with an empty list
  // rather than -1.
  const Json& listed = member(member(member(claims, "resource_access"), client), "roles");
  if (listed.is_array()) {
    for (const Json& role : listed.elements()) {
      if (role.is_string()) roles.push_back(role.text());
    }
  }
  return 0;
}

// An answer counts only when it is a list.
bool listed(const Read& read) { return read.ok() && read.body.is_array(); }

// Whether the realm read shows that the user may view the realm's users: the
// server adds that realm setting only for those who may (and to the whole
// realm, for those who may view the realm).
bool may_view_users(const Read& realm) {
  return !member(realm.body, "registrationEmailAsUsername").is_null();
}

// The right a record's "access" map grants; null when the record has none.
const Json& access_right(const Json& record, std::string_view right) {
  return member(member(record, "access"), right);
}

// A failed read reports the refusal (403 suggests view-users). A record in the answer proves the
// right. An empty list proves it only when the realm read shows the user may view users, and is
// otherwise a problem.
Finding read_right(const Read& read, bool may_view, const std::string& what,
                   const std::string& none_yet, const Target& target, const std::string& username) {
  const std::string& realm = target.args.realm;
  std::string subject = username + " may " + what + " in realm " + realm;
  if (!read.ok()) {
    return {false, username + " may not " + what + " in realm " + realm + ": " + read.cause,
            read.status == 403 ? role_fix(target, username, realm, "view-users")
                               : server_fix(read.status, target)};
  }
  if (!first_record(read.body).is_null()) return {true, subject, ""};
  if (may_view) return {true, subject + " (it has no " + none_yet + " yet)", ""};
  return {
      false,
      username + " may only list " + none_yet + " in realm " + realm + ", and finds none of them",
      role_fix(target, username, realm, "view-users")};
}

Finding update_right(const Read& realm_read, const Read& users, const Read& groups,
                     const Target& target, const std::string& username) {
  const std::string& realm = target.args.realm;
  std::string subject = username + " may update users in realm " + realm;
  std::string refused = username + " may not update users in realm " + realm;
  std::string fix = role_fix(target, username, realm, "manage-users");
  // The first record's access.manage decides when it is present, users before groups: true grants
  // the right and false refuses it.
  for (const Read* read : {&users, &groups}) {
    const Json& manage = access_right(first_record(read->body), "manage");
    if (manage.is_boolean())
      return manage.boolean() ? Finding{true, subject, ""} : Finding{false, refused, fix};
  }
  // Whoever may update users may view them too.
  if (users.status == 403 || (listed(users) && !may_view_users(realm_read))) {
    return {false, refused, fix};
  }
  // Both lists were read but are empty, so there is nothing to test the right on, and this is
  // reported as ok.
  if (listed(users) && listed(groups)) {
    return {true, "realm " + realm + " has no user or group yet to check the update right on", ""};
  }
  return {false, "whether " + subject + " cannot be read", fix};
}

// A warning of the client configuration as a problem: its fix follows its last "; ".
Finding warning_finding(const std::string& path, const std::string& warning) {
  // Example: "unknown key foo; remove it" gives the text "PATH: unknown key foo" and the advice
  // "remove it".
  size_t split = warning.rfind("; ");
  if (split == std::string::npos) return {false, path + ": " + warning, ""};
  return {false, path + ": " + warning.substr(0, split), warning.substr(split + 2)};
}

Finding unreadable_config(const std::string& path, const std::string& cause) {
  struct stat st {};
  // Only ENOENT from stat counts as missing; any other failure gets the read-permission advice.
  bool missing = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
  return {false, cause,
          missing ? "create " + path +
                        " with a line \"endpoint = https://HOST:PORT\" and a line \"realm = NAME\""
                  : "let the user who runs the tools read " + path};
}

Read read_json(Session& session, const std::string& url, Operation op) {
  Read read;
  AnswerText body;
  if (fetch_body(session, url, op, body, read.cause, &read.status) != 0) return read;
  std::string why;
  // A body that does not parse as JSON keeps the status but gets a cause naming the operation and
  // the parser's reason.
  if (parse_json(body.view(), read.body, &why) != 0) {
    read.cause = operation_name(op);
    read.cause += " failed: ";
    read.cause += why;
  }
  return read;
}

// Logs in with the stored credentials as the tools do; 0 with the session's token set.
int log_in(Session& session, const Files& files, Target& target, const HttpLimits& limits,
           std::string& username, Report& report) {
  Creds creds;
  std::string err;
  if (load_stored_credentials(files.key_file, files.creds_file, creds, err) != 0) {
    report.problem(err, seal_fix(files, {}));
    return -1;
  }
  username = creds.is_client() ? creds.get_client_id() : creds.get_username();
  // A client login sets target.login_realm, which role_fix and token_roles_finding read
  // afterwards.
  if (creds.is_client()) target.login_realm = creds.get_login_realm();
  AuthData auth;
  HttpResponse answer;
  int logged_in = tavrin::log_in(session, creds, auth, err, &answer);
  // The password is forgotten right after the login attempt, whatever its outcome.
  creds.forget_password();
  if (logged_in != 0) {
    std::string issuer, why;
    // The certificate's issuer is fetched only on a verification failure, to name the CA in the
    // advice.
    if (answer.code == CURLE_PEER_FAILED_VERIFICATION) {
      presented_issuer(target.args.endpoint, limits, issuer, why);
    }
    // Advice specific to a client login comes first; when it is empty, login_fix chooses.
    std::string fix = creds.is_client()
                          ? client_login_fix(answer, username, creds.get_login_realm())
                          : std::string();
    report.add({false, err, fix.empty() ? login_fix(answer, target, username, issuer) : fix});
    return -1;
  }
  // The session then ends the server session when it goes away, as every run of the tools does.
  keep_tokens(session, auth);
  std::string as = creds.is_client() ? "client " + username + " (realm " + creds.get_login_realm() +
                                           ", client credentials)"
                                     : username + " (master realm, client admin-cli)";
  report.ok("logged in to " + shown_endpoint(target.args.endpoint) + " as " + as);
  // A user login is complete here; a client login must also show its admin roles in the token.
  if (!creds.is_client()) return 0;
  Finding roles = token_roles_finding(session.token(), target, username);
  report.add(roles);
  return roles.ok ? 0 : -1;
}

}  // namespace

// A login realm equal to the realm uses that realm's realm-management client, and the default
// login realm uses REALM-realm; any other pair has no admin client and gets an empty name.
std::string admin_client(const std::string& login_realm, const std::string& realm) {
  if (login_realm == realm) return "realm-management";
  if (login_realm == kDefaultLoginRealm) return realm + "-realm";
  return "";
}

Finding token_roles_finding(const std::string& token, const Target& target,
                            const std::string& client_id) {
  const std::string& realm = target.args.realm;
  const std::string admin = admin_client(target.login_realm, realm);
  // An empty admin client means the login realm can manage the realm neither directly nor through
  // the default login realm.
  if (admin.empty()) {
    return {false,
            "a service account of realm " + target.login_realm + " cannot manage realm " + realm,
            "seal the secret of a client of realm " + realm +
                " or of master: " + seal_client_command("CLIENT", realm, true)};
  }
  const std::string of = " of the client " + admin;
  std::vector<std::string> roles;
  if (token_roles(token, admin, roles) != 0) {
    return {
        false, "the token of client " + client_id + " does not show its roles (no JWT)",
        "see that the service account of " + client_id + " holds view-users and manage-users" + of};
  }
  auto holds = [&roles](const char* role) {
    return std::find(roles.begin(), roles.end(), role) != roles.end();
  };
  const std::string subject = "the token of client " + client_id + " carries ";
  if (holds("view-users") && holds("manage-users")) {
    return {true, subject + "the roles view-users and manage-users" + of, ""};
  }
  // Whoever may manage users may view them too.
  if (holds("manage-users")) return {true, subject + "the role manage-users" + of, ""};
  if (holds("view-users")) {
    return {false, subject + "view-users but not manage-users" + of + ", which tavrin-merge needs",
            role_fix(target, client_id, realm, "manage-users")};
  }
  return {false, subject + "neither view-users nor manage-users" + of,
          role_fix(target, client_id, realm, "view-users and manage-users")};
}

std::string seal_fix(const Files& files, const std::map<std::string, std::string>& entries) {
  struct stat st {};
  // lstat makes even a dangling link count. When either file exists, the words say "again" and
  // reseal_command is told so.
  bool either =
      ::lstat(files.key_file.c_str(), &st) == 0 || ::lstat(files.creds_file.c_str(), &st) == 0;
  // A ClientId entry marks a client secret rather than a password.
  std::string what = entries.count("ClientId") != 0 ? "secret" : "password";
  return "seal the " + what + (either ? " again: " : ": ") + reseal_command(entries, either);
}

Finding unreadable_file(const std::string& path, const std::string& cause,
                        const std::string& seal) {
  // Only EACCES from access yields the read-permission advice; any other cause keeps the sealing
  // advice given.
  bool refused = ::access(path.c_str(), R_OK) != 0 && errno == EACCES;
  return {false, cause, refused ? "let the user who runs the tools read " + path : seal};
}

// Example: {false, "x", "y"} prints "problem: x (fix: y)", and an empty advice drops the
// parenthesis.
std::string finding_line(const Finding& finding) {
  if (finding.ok) return "ok: " + finding.text;
  std::string line = "problem: " + finding.text;
  if (!finding.fix.empty()) {
    line += " (fix: ";
    line += finding.fix;
    line += ")";
  }
  return line;
}

void Report::add(const Finding& finding) {
  say(finding_line(finding));
  // problems_ is only ever set, never cleared, so a later ok finding cannot hide an earlier
  // problem.
  if (!finding.ok) problems_ = true;
}

std::string line_of(size_t line, const std::string& path) {
  return "line " + std::to_string(line) + " of " + path;
}

Finding endpoint_finding(const Target& target) {
  const std::string& endpoint = target.args.endpoint;
  if (endpoint.empty()) {
    return {false, "no endpoint: no line of " + target.conf_path + " sets one",
            "add a line \"endpoint = https://HOST:PORT\" to " + target.conf_path};
  }
  std::string url;
  if (append_url_path(endpoint, kTokenPath, url) != 0 || !web_scheme(endpoint)) {
    return {false, endpoint_place(target) + " is not an http:// or https:// URL",
            "write it as https://HOST:PORT"};
  }
  return {true,
          "endpoint " + shown_endpoint(endpoint) + " (" +
              line_of(target.sources.endpoint_line, target.conf_path) + ")",
          ""};
}

Finding realm_finding(const Target& target) {
  std::string text = "realm " + target.args.realm;
  if (!target.realm_option.empty()) {
    if (target.config_realm == target.realm_option) return {true, text + " (from -realm)", ""};
    return {true, text + " (from -realm; without it the tools use " + target.config_realm + ")",
            ""};
  }
  if (target.sources.realm_line == 0) {
    return {true, text + " (the default: no line of " + target.conf_path + " sets one)", ""};
  }
  return {true, text + " (" + line_of(target.sources.realm_line, target.conf_path) + ")", ""};
}

std::string login_fix(const HttpResponse& answer, const Target& target, const std::string& username,
                      const std::string& issuer) {
  // The stored password no longer opens the account: only sealing it again helps.
  if (password_refused(answer)) return "seal the password again: " + seal_command(username, true);
  // Only a missing response or an unusable URL is a transport matter; any HTTP answer is judged by
  // its status and body.
  if (answer.outcome == HttpResponse::Outcome::NoResponse ||
      answer.outcome == HttpResponse::Outcome::BadUrl) {
    return transport_fix(answer, target, issuer);
  }
  return login_status_fix(answer, target, username);
}

Finding realm_read_finding(const Read& realm, const Target& target, const std::string& username) {
  const std::string& name = target.args.realm;
  if (realm.ok())
    return {true, "realm " + name + " exists and " + username + " holds admin roles in it", ""};
  if (realm.status == 404) {
    return {false, "realm " + name + " does not exist on the server: " + realm.cause,
            realm_fix(target)};
  }
  if (realm.status == 403) {
    return {false, username + " holds no admin role in realm " + name + ": " + realm.cause,
            role_fix(target, username, name, "view-users and manage-users")};
  }
  return {false, realm.cause, server_fix(realm.status, target)};
}

std::vector<Finding> rights_findings(const Read& realm, const Read& users, const Read& groups,
                                     const Target& target, const std::string& username) {
  // may_view is taken once from the realm answer and shared by both read checks.
  bool may_view = may_view_users(realm);
  return {read_right(users, may_view, "search users", "users", target, username),
          read_right(groups, may_view, "read groups", "groups", target, username),
          update_right(realm, users, groups, target, username)};
}

Finding policy_finding(const Read& profile, const Target& target, const std::string& username) {
  const std::string& realm = target.args.realm;
  // A 404 for the profile means the realm has none, which counts as ok.
  if (profile.status == 404) {
    return {true, "realm " + realm + " has no user profile: tavrin-merge stores every attribute",
            ""};
  }
  if (!profile.ok()) {
    return {false, "cannot read the user profile of realm " + realm + ": " + profile.cause,
            profile.status == 403 ? role_fix(target, username, realm, "view-realm")
                                  : server_fix(profile.status, target)};
  }
  std::string policy = member_text(profile.body, "unmanagedAttributePolicy");
  std::string subject = "the unmanaged attribute policy of realm " + realm + " is ";
  // ENABLED and ADMIN_EDIT store undeclared attributes; anything else, including a missing member
  // shown as "off", does not.
  if (policy == "ENABLED" || policy == "ADMIN_EDIT") {
    return {true, subject + policy + ": tavrin-merge stores undeclared attributes", ""};
  }
  if (policy.empty()) policy = "off";
  if (policy == "ADMIN_VIEW") policy += " (administrators may only view them)";
  return {false, subject + policy + ": undeclared attributes will not be stored by tavrin-merge",
          policy_fix()};
}

void check_setup(const Files& files, const std::string& realm_option, bool credentials_usable,
                 Report& report) {
  Target target;
  target.conf_path = files.client_conf;
  std::string err;
  std::vector<std::string> warnings;
  if (read_client_config(files.client_conf, target.args, err, &target.sources, &warnings) != 0) {
    report.add(unreadable_config(files.client_conf, err));
    return;
  }
  for (const std::string& warning : warnings)
    report.add(warning_finding(files.client_conf, warning));
  // The configuration's realm is kept before -realm replaces it, so realm_finding can name both.
  target.config_realm = target.args.realm;
  target.realm_option = realm_option;
  if (!realm_option.empty()) target.args.realm = realm_option;
  Finding endpoint = endpoint_finding(target);
  report.add(endpoint);
  report.add(realm_finding(target));
  // Without a usable endpoint or credentials no login is tried; the configuration findings above
  // are still reported.
  if (!endpoint.ok || !credentials_usable) return;

  Paths paths{files.client_conf, files.key_file, files.creds_file, "", files.http_limits};
  HttpLimits limits = run_limits(paths);
  Session session(limits, target.args);
  // A client's logout at the end reads its secret again, as the tools do.
  session.set_creds_source([&files](Creds& again, std::string& why) {
    return load_stored_credentials(files.key_file, files.creds_file, again, why);
  });
  std::string username;
  if (log_in(session, files, target, limits, username, report) != 0) return;
  std::string base = realm_url(target.args.endpoint, target.args.realm);
  Read realm = read_json(session, base, Operation::Realm);
  Finding realm_read = realm_read_finding(realm, target, username);
  report.add(realm_read);
  if (!realm_read.ok) return;
  // first=0&max=1 asks for at most one record, which is enough for first_record and its access
  // map.
  Read users = read_json(session, base + "/users?first=0&max=1", Operation::UserSearch);
  Read groups = read_json(session, base + "/groups?first=0&max=1", Operation::Group);
  for (const Finding& finding : rights_findings(realm, users, groups, target, username)) {
    report.add(finding);
  }
  // The profile is read even when some of the rights findings above are problems.
  report.add(policy_finding(read_json(session, base + "/users/profile", Operation::UserProfile),
                            target, username));
}

}  // namespace tavrin::seal
