#include "tavrinClient/auth.h"

#include <map>

#include "credentials.h"
#include "output.h"
#include "tavrinClient/diagnosis.h"
#include "tavrinClient/json_decode.h"
#include "tavrinClient/url.h"
#include "wipe.h"

namespace tavrin {

bool decode_value(JsonReader& reader, AuthData& r) {
  return FieldDecoder().text("access_token", r.Access_token).text("token_type", r.Token_type).apply(reader);
}

int AuthData::ReceiveAuthData(Session& session, const std::string& username,
                              const std::string& password, std::string& err) {
  const std::string& endpoint = session.endpoint();
  HttpRequest request;
  request.method = "POST";
  // The form holds the password: it goes to the endpoint's own origin only.
  request.redirects = HttpRequest::Redirects::SameOrigin;
  // The login always goes to the master realm, whatever realm is configured,
  // under the endpoint's path, where a server published under a sub-path serves it.
  if (append_url_path(endpoint, "/realms/master/protocol/openid-connect/token", request.url) != 0) {
    log_line("wrong endpoint");
    err = endpoint.empty() ? "login failed: no endpoint is configured"
                           : "login failed: the endpoint is neither an absolute URL nor a path";
    return -1;
  }
  request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  // Filled in place: an initializer list would leave unwiped copies of the password.
  std::map<std::string, std::string> form;
  form["client_id"] = "admin-cli";
  form["grant_type"] = "password";
  form["password"] = password;
  form["username"] = username;
  request.body = form_encode(form);
  wipe(form["password"]);
  HttpResponse response = session.http().perform(request);
  // The form holds the password: gone as soon as it was sent.
  wipe(request.body);
  std::string entry;
  if (judge_response(response, Operation::Login, entry, err) != 0) {
    log_line(entry);
    // The stored password no longer opens the account: only sealing it again helps.
    if (password_refused(response)) err += "; seal it again: " + seal_command(username, true);
    return -1;
  }
  std::string why;
  int decoded = decode_json(response.body, *this, &why);
  response.body.wipe();
  if (decoded != 0 || Access_token.empty()) {
    log_line(kUnreadable);
    err = "login failed: " + (why.empty() ? std::string("the answer holds no access token") : why);
    return -1;
  }
  // The token goes into a header line of every later request: a control
  // character in it could add header lines of the server's choosing.
  for (char byte : Access_token) {
    unsigned char c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7F) {
      Access_token.clear();
      log_line("Error: the access token is not valid");
      err = "login failed: the access token holds a control character";
      return -1;
    }
  }
  return 0;
}

int make_authentication(Session& session, const Creds& creds, std::string& err) {
  AuthData auth;
  if (auth.ReceiveAuthData(session, creds.get_username(), creds.get_passwd(), err) != 0) {
    log_line("Error by receiving auth data");
    say("Error: authentication failed. Make sure the Username and Password are correct");
    return -1;
  }
  session.set_token(auth.Get_token());
  return 0;
}

}  // namespace tavrin
