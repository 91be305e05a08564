#include "tavrinClient/client.h"
#include "tavrinClient/url.h"
#include "wipe.h"

namespace tavrin {

int AuthData::ReceiveAuthData(HttpClient& http, const std::string& endpoint,
                              const std::string& username, const std::string& password) {
  HttpRequest request;
  request.method = "POST";
  // The login always goes to the master realm, whatever realm is configured.
  if (replace_url_path(endpoint, "/realms/master/protocol/openid-connect/token", request.url) != 0) {
    log_line("wrong endpoint");
    return -1;
  }
  request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  request.body = form_encode({{"client_id", "admin-cli"},
                              {"grant_type", "password"},
                              {"password", password},
                              {"username", username}});
  HttpResponse response = http.perform(request);
  if (response.outcome == HttpResponse::Outcome::BadUrl ||
      response.outcome == HttpResponse::Outcome::NoResponse) {
    log_line("Login failed, check the connection, client.Do()");
    return -1;
  }
  if (response.status != 200) {
    log_line("Error: status code is not 200 OK");
    return -1;
  }
  if (response.outcome != HttpResponse::Outcome::Complete) {
    log_line("Error while reading body");
    return -1;
  }
  std::string err;
  if (decode_json(response.body, *this, &err) != 0 || Access_token.empty()) {
    log_line("Error while reading body");
    log_cause(err.empty() ? "the answer holds no access token" : err);
    return -1;
  }
  // The token goes into a header line of every later request: a control
  // character in it could add header lines of the server's choosing.
  for (unsigned char c : Access_token) {
    if (c < 0x20 || c == 0x7F) {
      Access_token.clear();
      log_line("Error: the access token is not valid");
      return -1;
    }
  }
  return 0;
}

int make_authentication(HttpClient& http, ClientArgs& args, const Creds& creds) {
  AuthData auth;
  if (auth.ReceiveAuthData(http, args.endpoint, creds.get_username(), creds.get_passwd()) != 0) {
    log_line("Error by receiving auth data");
    say("Error: authentication failed. Make sure the Username and Password are correct");
    return -1;
  }
  args.token = auth.Get_token();
  return 0;
}

}  // namespace tavrin
