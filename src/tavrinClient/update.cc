#include "tavrinClient/client.h"

namespace tavrin {

int PutData(HttpClient& http, const std::string& token, const std::string& url,
            const std::string& body) {
  HttpRequest request;
  request.method = "PUT";
  request.url = url;
  request.headers.push_back("Authorization: " + bearer(token));
  request.headers.push_back("Content-Type: application/json");
  request.body = body;
  HttpResponse response = http.perform(request);
  if (response.outcome == HttpResponse::Outcome::BadUrl) {
    const char* text = "Error: the request URL is not valid, check the endpoint and the realm";
    log_line(text);
    say(text);
    return -1;
  }
  if (response.outcome == HttpResponse::Outcome::NoResponse) {
    log_line("Login failed, check the connection, client.Do()");
    say("Login failed, check the connection, client.Do()");
    return -1;
  }
  // The answer's body is never read: the status alone tells whether the update was applied.
  if (response.status == 204) return 0;
  std::string text = "Error: status code is " + std::to_string(response.status) + " \n";
  log_line(text);
  say_raw(text);
  return -1;
}

}  // namespace tavrin
