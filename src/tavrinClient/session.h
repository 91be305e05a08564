#pragma once

#include <string>
#include <utility>

#include "client_config.h"
#include "tavrinClient/http.h"
#include "wipe.h"

namespace tavrin {

// One run's way to the server: the HTTP client, whose connection every request
// of the run reuses, and the endpoint, realm and token every request is
// addressed with. These stay in the run's settings, which outlive the session;
// the login writes the token there. The session also keeps the login's
// refresh token and, once logged in, ends its session on the server when it
// goes away, so that every run of a tool ends its own.
class Session {
 public:
  Session(const HttpLimits& limits, ClientArgs& args) : http_(limits), args_(&args) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Ends the server session (end_session), never failing.
  ~Session();

  HttpClient& http() { return http_; }
  const std::string& endpoint() const { return args_->endpoint; }
  const std::string& realm() const { return args_->realm; }
  const std::string& token() const { return args_->token; }
  // Keeps the login's access token in the run's settings.
  void set_token(std::string token) { args_->token = std::move(token); }

  // The login's refresh token: a secret, wiped when replaced or let go.
  const std::string& refresh_token() const { return refresh_token_; }
  void set_refresh_token(std::string token) {
    wipe(refresh_token_);
    refresh_token_ = std::move(token);
  }
  void forget_refresh_token() { wipe(refresh_token_); }

 private:
  HttpClient http_;
  ClientArgs* args_;
  std::string refresh_token_;
};

}  // namespace tavrin
