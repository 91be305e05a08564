#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "client_config.h"
#include "tavrinClient/http.h"
#include "tavrinClient/secrets.h"
#include "wipe.h"

namespace tavrin {

class Creds;

// Reads the stored credentials again, for a login in the middle of a run.
using CredsSource = std::function<int(Creds& creds, std::string& err)>;

// As whom and where the run logged in: a user at the master realm's client
// admin-cli, or a client of its own login realm with its secret. The token
// requests of the session (renewal, logout) go to the same realm as the same client.
struct LoginPlace {
  std::string client_id = "admin-cli";
  std::string realm = "master";
  // Whether the client authenticates with its secret, which is then read afresh for each request.
  bool confidential = false;
};

// Whom the run's admin requests act as, as a cause names it: "the admin user",
// or "the service account of client X" for a client's login.
inline std::string acting_as(const LoginPlace& place) {
  return place.confidential ? "the service account of client " + place.client_id : "the admin user";
}

// One run's way to the server: the HTTP client, whose connection every request
// of the run reuses, and the endpoint, realm and token every request is
// addressed with. These stay in the run's settings, which outlive the session;
// the login writes the token there. The session also keeps what renews the
// token (the login's refresh token, when the token runs out, and where the
// credentials are read from) and, once logged in, ends its session on the
// server when it goes away, so that every run of a tool ends its own.
class Session {
 public:
  using Clock = std::chrono::steady_clock;
  // A token with less than this left is renewed before the next request; test
  // builds may give their sessions a shorter margin.
  static constexpr std::chrono::seconds kRenewalMargin{10};
  // The longest lifetime a token is taken to have: a longer one (or one too
  // large for the clock) is renewed after a day all the same.
  static constexpr int64_t kMaxTokenLifetime = int64_t{24} * 60 * 60;

  Session(const HttpLimits& limits, ClientArgs& args,
          std::chrono::milliseconds renewal_margin = kRenewalMargin)
      : http_(limits), args_(&args), renewal_margin_(renewal_margin) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Ends the server session (end_session), never failing.
  ~Session();

  HttpClient& http() { return http_; }
  const std::string& endpoint() const { return args_->endpoint; }
  const std::string& realm() const { return args_->realm; }
  const std::string& token() const { return args_->token; }
  // Keeps the login's access token in the run's settings; quoted texts hide it while the session
  // lives.
  void set_token(std::string token) {
    args_->token = std::move(token);
    token_hold_.hold(args_->token);
  }

  // The login's refresh token: a secret, wiped when replaced or let go, and
  // hidden in quoted texts while it is kept.
  const std::string& refresh_token() const { return refresh_token_; }
  void set_refresh_token(std::string token) {
    wipe(refresh_token_);
    refresh_token_ = std::move(token);
    refresh_hold_.hold(refresh_token_);
  }
  void forget_refresh_token() {
    wipe(refresh_token_);
    refresh_hold_.release();
  }

  // The token's lifetime in seconds from now, as the login answer gives it, at
  // most kMaxTokenLifetime; 0 or less when the answer gives none, and the token
  // is then renewed only when the server refuses it.
  void set_token_lifetime(int64_t seconds) {
    token_end_ = seconds > 0
                     ? Clock::now() + std::chrono::seconds(std::min(seconds, kMaxTokenLifetime))
                     : Clock::time_point{};
  }
  // True when the token has a known lifetime and less than the margin of it is left.
  bool token_due() const {
    return token_end_ != Clock::time_point{} && Clock::now() + renewal_margin_ >= token_end_;
  }

  void set_creds_source(CredsSource source) { creds_source_ = std::move(source); }
  const CredsSource& creds_source() const { return creds_source_; }

  void set_login_place(LoginPlace place) { login_place_ = std::move(place); }
  const LoginPlace& login_place() const { return login_place_; }

 private:
  HttpClient http_;
  ClientArgs* args_;
  std::chrono::milliseconds renewal_margin_;
  std::string refresh_token_;
  SecretHold token_hold_;
  SecretHold refresh_hold_;
  Clock::time_point token_end_{};
  CredsSource creds_source_;
  LoginPlace login_place_;
};

}  // namespace tavrin
