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

constexpr const char* kTokenPath = "/realms/master/protocol/openid-connect/token";
constexpr const char* kLogoutPath = "/realms/master/protocol/openid-connect/logout";

// Posts a form to one of the master realm's endpoints, which serve the master
// realm whatever realm is configured, under the endpoint's path, where a server
// published under a sub-path serves them. The form holds a secret: it goes to the
// endpoint's own origin only, and its values and the body are wiped once sent.
// On -1 entry has the fixed log entry of a failed request (empty when the
// endpoint does not parse, which is logged here) and err the cause.
int post_form(Session& session, const char* path, Operation op,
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
  if (post_form(session, kTokenPath, Operation::Login, form, response, entry, err) != 0) {
    if (!entry.empty()) log_line(entry);
    return -1;
  }
  return take_token_answer(response, Operation::Login, *this, err);
}

int AuthData::RenewAuthData(Session& session, std::string& err) {
  std::map<std::string, std::string> form;
  form["client_id"] = "admin-cli";
  form["grant_type"] = "refresh_token";
  form["refresh_token"] = session.refresh_token();
  HttpResponse response;
  std::string entry;
  if (post_form(session, kTokenPath, Operation::Renewal, form, response, entry, err) != 0) {
    if (!entry.empty()) log_line(entry);
    return -1;
  }
  return take_token_answer(response, Operation::Renewal, *this, err);
}

int make_authentication(Session& session, const Creds& creds, std::string& err) {
  AuthData auth;
  HttpResponse answer;
  if (auth.ReceiveAuthData(session, creds.get_username(), creds.get_passwd(), err, &answer) != 0) {
    // The stored password no longer opens the account: only sealing it again helps.
    if (password_refused(answer)) {
      err += "; seal it again: " + seal_command(creds.get_username(), true);
    }
    log_line("Error by receiving auth data");
    say("Error: authentication failed. Make sure the Username and Password are correct");
    return -1;
  }
  keep_tokens(session, auth);
  return 0;
}

int renew_authentication(Session& session, std::string& err) {
  if (!session.refresh_token().empty()) {
    AuthData renewed;
    std::string why;
    if (renewed.RenewAuthData(session, why) == 0) {
      keep_tokens(session, renewed);
      return 0;
    }
    // An ended or idled-out session refuses its refresh token; a new login still works.
    warn("Warning: " + why + "; logging in again");
  }
  Creds creds;
  if (!session.creds_source() || session.creds_source()(creds, err) != 0) {
    log_line("Error by receiving auth data");
    if (err.empty()) err = "login failed: the credentials cannot be read again";
    return -1;
  }
  AuthData auth;
  int logged_in = auth.ReceiveAuthData(session, creds.get_username(), creds.get_passwd(), err);
  creds.forget_password();
  if (logged_in != 0) {
    log_line("Error by receiving auth data");
    return -1;
  }
  // The session the refresh token named is gone or unreachable; the new one is ended at the end.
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
  std::map<std::string, std::string> form;
  form["client_id"] = "admin-cli";
  form["refresh_token"] = session.refresh_token();
  HttpResponse response;
  // Its one log entry is end_session's: a failed logout changes nothing else.
  std::string entry;
  return post_form(session, kLogoutPath, Operation::Logout, form, response, entry, err);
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
