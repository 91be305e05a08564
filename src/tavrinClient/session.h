#pragma once

#include <string>
#include <utility>

#include "client_config.h"
#include "tavrinClient/http.h"

namespace tavrin {

// One run's way to the server: the HTTP client, whose connection every request
// of the run reuses, and the endpoint, realm and token every request is
// addressed with. These stay in the run's settings, which outlive the session;
// the login writes the token there.
class Session {
 public:
  Session(const HttpLimits& limits, ClientArgs& args) : http_(limits), args_(&args) {}

  HttpClient& http() { return http_; }
  const std::string& endpoint() const { return args_->endpoint; }
  const std::string& realm() const { return args_->realm; }
  const std::string& token() const { return args_->token; }
  // Keeps the login's access token in the run's settings.
  void set_token(std::string token) { args_->token = std::move(token); }

 private:
  HttpClient http_;
  ClientArgs* args_;
};

}  // namespace tavrin
