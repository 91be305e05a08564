#include "tavrinClient/auth.h"

#include <charconv>
#include <map>
#include <new>
#include <optional>

#include "credentials.h"
#include "output.h"
#include "tavrinClient/diagnosis.h"
#include "tavrinClient/field_decoder.h"
#include "tavrinClient/reads.h"
#include "tavrinClient/url.h"
#include "wipe.h"

namespace tavrin {

namespace {

// The path of one of a realm's OpenID Connect endpoints ("token", "logout").
std::string openid_path(const std::string& realm, const char* endpoint) {
  return "/realms/" + path_escape(realm) + "/protocol/openid-connect/" + endpoint;
}

// Posts a form to one of the login realm's endpoints (the master realm's for a
// user, whatever realm is configured), under the endpoint's path, where a server
// published under a sub-path serves them. The form holds a secret: it goes to the
// endpoint's own origin only, and its values and the body are wiped once sent.
// On -1 entry has the fixed log entry of a failed request (empty when the
// endpoint does not parse, which is logged here) and err the cause.
int post_form(Session& session, const std::string& path, Operation op,
              std::map<std::string, std::string>& form, HttpResponse& response, std::string& entry,
              std::string& err) {
  HttpRequest request;
  request.method = "POST";
  request.redirects = HttpRequest::Redirects::SameOrigin;
  const std::string& endpoint = session.endpoint();
  if (append_url_path(endpoint, path, request.url) != 0) {
    for (auto& [name, value] : form) wipe(value);
    log_line("wrong endpoint");
    err = std::string(operation_name(op)) + " failed: " +
          (endpoint.empty() ? "no endpoint is configured"
                            : "the endpoint is neither an absolute URL nor a path");
    return -1;
  }
  request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  request.body = form_encode(form);
  for (auto& [name, value] : form) wipe(value);
  response = session.http().perform(request);
  wipe(request.body);
  return judge_response(response, op, entry, err);
}

// Decodes a token answer into auth and checks its access token.
int take_token_answer(HttpResponse& response, Operation op, AuthData& auth, std::string& err) {
  std::string why;
  int decoded = decode_json(response.body, auth, &why);
  response.body.wipe();
  if (decoded != 0 || auth.Access_token.empty()) {
    log_line(kUnreadable);
    err = std::string(operation_name(op)) +
          " failed: " + (why.empty() ? std::string("the answer holds no access token") : why);
    return -1;
  }
  // The token goes into a header line of every later request: a control
  // character in it could add header lines of the server's choosing.
  for (char byte : auth.Access_token) {
    unsigned char c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7F) {
      wipe(auth.Access_token);
      log_line("Error: the access token is not valid");
      err = std::string(operation_name(op)) + " failed: the access token holds a control character";
      return -1;
    }
  }
  return 0;
}

// The whole seconds of a lifetime the server gives as any JSON number ("300",
// "300.5", "3e2"), at most Session::kMaxTokenLifetime, so that no sum with the
// clock can overflow; 0 for a text, a negative number or less than a second.
int64_t lifetime_seconds(const Json& value) {
  if (!value.is_number()) return 0;
  const std::string& text = value.number_text();
  double seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec == std::errc::result_out_of_range) {
    // Beyond a double: either far too large or far too small to count.
    bool tiny = text.find("e-") != std::string::npos || text.find("E-") != std::string::npos;
    return text.front() == '-' || tiny ? 0 : Session::kMaxTokenLifetime;
  }
  if (ec != std::errc() || !(seconds >= 1)) return 0;
  if (seconds >= static_cast<double>(Session::kMaxTokenLifetime)) return Session::kMaxTokenLifetime;
  return static_cast<int64_t>(seconds);
}

}  // namespace

void keep_tokens(Session& session, AuthData& auth) {
  session.set_token(auth.Get_token());
  if (!auth.Refresh_token.empty()) session.set_refresh_token(std::move(auth.Refresh_token));
  session.set_token_lifetime(auth.Expires_in);
}

AuthData::~AuthData() {
  wipe(Access_token);
  wipe(Refresh_token);
}

bool decode_value(JsonReader& reader, AuthData& r) {
  std::optional<Json> expires_in;
  bool decoded = FieldDecoder()
                     .text("access_token", r.Access_token)
                     .text("token_type", r.Token_type)
                     .text("refresh_token", r.Refresh_token)
                     .value("expires_in", expires_in)
                     .apply(reader);
  if (expires_in) r.Expires_in = lifetime_seconds(*expires_in);
  return decoded;
}

int AuthData::ReceiveAuthData(Session& session, const std::string& username,
                              const std::string& password, std::string& err, HttpResponse* answer) {
  // An answer that echoes the form must not show the password in its cause.
  SecretHold hidden(password);
  // Filled in place: an initializer list would leave unwiped copies of the password.
  std::map<std::string, std::string> form;
  form["client_id"] = "admin-cli";
  form["grant_type"] = "password";
  form["password"] = password;
  form["username"] = username;
  HttpResponse own;
  HttpResponse& response = answer != nullptr ? *answer : own;
  std::string entry;
  if (post_form(session, openid_path("master", "token"), Operation::Login, form, response, entry,
                err) != 0) {
    if (!entry.empty()) log_line(entry);
    return -1;
  }
  return take_token_answer(response, Operation::Login, *this, err);
}

int AuthData::ReceiveClientAuthData(Session& session, const std::string& client_id,
                                    const std::string& secret, const std::string& realm,
                                    std::string& err, HttpResponse* answer) {
  SecretHold hidden(secret);
  std::map<std::string, std::string> form;
  form["client_id"] = client_id;
  form["client_secret"] = secret;
  form["grant_type"] = "client_credentials";
  HttpResponse own;
  HttpResponse& response = answer != nullptr ? *answer : own;
  std::string entry;
  int status =
      post_form(session, openid_path(realm, "token"), Operation::Login, form, response, entry, err);
  if (status != 0 && !entry.empty()) log_line(entry);
  if (status == 0) status = take_token_answer(response, Operation::Login, *this, err);
  // The cause names the client that was refused, never its secret.
  const std::string prefix = std::string(operation_name(Operation::Login)) + " failed: ";
  if (status != 0 && err.rfind(prefix, 0) == 0) {
    err = "login as client " + client_id + " (realm " + realm +
          ") failed: " + err.substr(prefix.size());
  }
  return status;
}

int AuthData::RenewAuthData(Session& session, const std::string& client_secret, std::string& err) {
  const LoginPlace& place = session.login_place();
  SecretHold hidden(client_secret);
  std::map<std::string, std::string> form;
  form["client_id"] = place.client_id;
  if (place.confidential) form["client_secret"] = client_secret;
  form["grant_type"] = "refresh_token";
  form["refresh_token"] = session.refresh_token();
  HttpResponse response;
  std::string entry;
  if (post_form(session, openid_path(place.realm, "token"), Operation::Renewal, form, response,
                entry, err) != 0) {
    if (!entry.empty()) log_line(entry);
    return -1;
  }
  return take_token_answer(response, Operation::Renewal, *this, err);
}

int log_in(Session& session, const Creds& creds, AuthData& auth, std::string& err,
           HttpResponse* answer) {
  if (!creds.is_client()) {
    session.set_login_place(LoginPlace{});
    return auth.ReceiveAuthData(session, creds.get_username(), creds.get_passwd(), err, answer);
  }
  session.set_login_place({creds.get_client_id(), creds.get_login_realm(), true});
  return auth.ReceiveClientAuthData(session, creds.get_client_id(), creds.get_client_secret(),
                                    creds.get_login_realm(), err, answer);
}

std::string client_login_fix(const HttpResponse& answer, const std::string& client_id,
                             const std::string& realm) {
  if (answer.outcome != HttpResponse::Outcome::Complete) return "";
  std::string error, description;
  Json body;
  if (answer.body.size() <= 4096 && parse_json(answer.body.view(), body, nullptr) == 0 &&
      body.is_object()) {
    for (const auto& [name, value] : body.members()) {
      if (name == "error" && value.is_string()) error = value.text();
      if (name == "error_description" && value.is_string()) description = value.text();
    }
  }
  const std::string client = "the client " + client_id + " in realm " + realm;
  if (answer.status == 404 && error == "Realm does not exist") {
    return "the server has no realm " + realm + ": seal the secret again with the right " +
           "-login-realm: " + seal_client_command(client_id, "REALM", true);
  }
  if (description == "Client not enabled to retrieve service account") {
    return "enable service accounts for " + client;
  }
  if (description == "Public client not allowed to retrieve service account") {
    return "turn on client authentication and service accounts for " + client;
  }
  if (description == "Invalid client or Invalid client credentials") {
    // The server tells a wrong secret apart from a client it does not have or has disabled.
    if (error == "unauthorized_client") {
      return "seal the secret again: " + seal_client_command(client_id, realm, true);
    }
    return "check that " + client + " exists and is enabled";
  }
  return "";
}

int make_authentication(Session& session, const Creds& creds, std::string& err) {
  AuthData auth;
  HttpResponse answer;
  if (log_in(session, creds, auth, err, &answer) != 0) {
    if (creds.is_client()) {
      std::string fix = client_login_fix(answer, creds.get_client_id(), creds.get_login_realm());
      if (!fix.empty()) err += "; " + fix;
    } else if (password_refused(answer)) {
      // The stored password no longer opens the account: only sealing it again helps.
      err += "; seal it again: " + seal_command(creds.get_username(), true);
    }
    log_line("Error by receiving auth data");
    say("Error: authentication failed. Make sure the Username and Password are correct");
    return -1;
  }
  keep_tokens(session, auth);
  return 0;
}

namespace {

// Reads the stored credentials again through the session; on -1 err has the cause.
int read_creds_again(Session& session, Creds& creds, std::string& err) {
  if (!session.creds_source()) {
    err = "the credentials cannot be read again";
    return -1;
  }
  return session.creds_source()(creds, err);
}

}  // namespace

int renew_authentication(Session& session, std::string& err) {
  Creds creds;
  bool read = false;
  if (!session.refresh_token().empty()) {
    AuthData renewed;
    std::string why;
    // A confidential client authenticates the refresh with its secret, read afresh.
    bool ready =
        !session.login_place().confidential || (read = read_creds_again(session, creds, why) == 0);
    if (ready && renewed.RenewAuthData(session, creds.get_client_secret(), why) == 0) {
      creds.forget_password();
      keep_tokens(session, renewed);
      return 0;
    }
    // An ended or idled-out session refuses its refresh token; a new login still works.
    warn("Warning: " + why + "; logging in again");
  }
  if (!read && read_creds_again(session, creds, err) != 0) {
    log_line("Error by receiving auth data");
    if (!session.creds_source()) err = "login failed: " + err;
    return -1;
  }
  AuthData auth;
  int logged_in = log_in(session, creds, auth, err);
  creds.forget_password();
  if (logged_in != 0) {
    log_line("Error by receiving auth data");
    return -1;
  }
  // The session the refresh token named is gone or unreachable; the new one (if the
  // login made one) is ended at the end.
  session.forget_refresh_token();
  keep_tokens(session, auth);
  return 0;
}

int SendAuthorised(Session& session, HttpRequest& request, Operation op, HttpResponse& response,
                   std::string& err) {
  auto renew = [&]() {
    if (renew_authentication(session, err) == 0) return 0;
    err =
        std::string(operation_name(op)) + " failed: the access token could not be renewed: " + err;
    return -1;
  };
  if (session.token_due() && renew() != 0) return -1;
  const size_t at = request.headers.size();
  request.headers.push_back("Authorization: " + bearer(session.token()));
  response = session.http().perform(request);
  // Refused for its token (run out on the server's clock, or its session gone with a restart of
  // the server): nothing was done, so sent once more with a new one; a second 401 is the answer.
  if (response.outcome == HttpResponse::Outcome::Complete && response.status == 401 &&
      !response.other_origin) {
    if (renew() != 0) return -1;
    request.headers[at] = "Authorization: " + bearer(session.token());
    response = session.http().perform(request);
  }
  return 0;
}

int SendLogout(Session& session, std::string& err) {
  const LoginPlace& place = session.login_place();
  Creds creds;
  // A confidential client's logout is authenticated with its secret, read afresh.
  if (place.confidential && read_creds_again(session, creds, err) != 0) {
    err = std::string(operation_name(Operation::Logout)) + " failed: " + err;
    return -1;
  }

  SecretHold hidden(creds.get_client_secret());
  std::map<std::string, std::string> form;
  form["client_id"] = place.client_id;
  if (place.confidential) form["client_secret"] = creds.get_client_secret();
  form["refresh_token"] = session.refresh_token();
  creds.forget_password();
  HttpResponse response;
  // Its one log entry is end_session's: a failed logout changes nothing else.
  std::string entry;
  return post_form(session, openid_path(place.realm, "logout"), Operation::Logout, form, response,
                   entry, err);
}

void end_session(Session& session) {
  if (session.refresh_token().empty()) return;
  std::string err;
  int ended = SendLogout(session, err);
  session.forget_refresh_token();
  if (ended == 0) return;
  log_line("Error by ending the session");
  warn("Warning: " + err + "; the session stays on the server until it idles out");
}

Session::~Session() {
  // Nothing may leave a destructor; without memory the session idles out on the server.
  try {
    end_session(*this);
  } catch (const std::bad_alloc&) {
  }
  forget_refresh_token();
}

}  // namespace tavrin
