#pragma once

#include <cstdint>
#include <string>

#include "credentials.h"
#include "tavrinClient/diagnosis.h"
#include "tavrinClient/field_decoder.h"
#include "tavrinClient/http.h"
#include "tavrinClient/session.h"

namespace tavrin {

// The decoded answer of the token request.
struct AuthData {
  std::string Access_token;
  std::string Token_type;
  std::string Refresh_token;
  // The access token's lifetime in whole seconds, at most Session::kMaxTokenLifetime;
  // 0 when the answer gives none, or a lifetime that is not a positive number.
  int64_t Expires_in = 0;

  AuthData() = default;
  AuthData(const AuthData&) = default;
  AuthData(AuthData&&) = default;
  AuthData& operator=(const AuthData&) = default;
  AuthData& operator=(AuthData&&) = default;
  // Both tokens are secrets: wiped with the record.
  ~AuthData();

  const std::string& Get_token() const { return Access_token; }

  // Logs in to the master realm with the password grant of the "admin-cli"
  // client; on 0 the record holds the decoded answer, on -1 err has the cause.
  // With answer, the server's answer is kept there for a closer look at a
  // failure (the body of a success, which holds the token, is wiped).
  int ReceiveAuthData(Session& session, const std::string& username, const std::string& password,
                      std::string& err, HttpResponse* answer = nullptr);

  // Logs in to realm with the client credentials grant of the client client_id
  // and its secret; on -1 err has the cause, which names the client and the realm.
  int ReceiveClientAuthData(Session& session, const std::string& client_id,
                            const std::string& secret, const std::string& realm, std::string& err,
                            HttpResponse* answer = nullptr);

  // Asks for a new access token with the session's refresh token (a grant
  // that hashes no password on the server) at the realm and as the client of
  // the login, a confidential one with client_secret; on 0 the record holds the answer.
  int RenewAuthData(Session& session, const std::string& client_secret, std::string& err);
};

// Logs in with what creds hold, a user's password or a client's secret, and
// keeps in the session where and as whom; on 0 auth holds the answer.
int log_in(Session& session, const Creds& creds, AuthData& auth, std::string& err,
           HttpResponse* answer = nullptr);

// What puts right a client credentials login that the server refused with
// answer: the secret sealed again, the client's service account enabled, the
// login realm corrected. Empty when the answer says nothing more than its cause.
std::string client_login_fix(const HttpResponse& answer, const std::string& client_id,
                             const std::string& realm);

bool decode_value(JsonReader& reader, AuthData& record);

// Keeps a token answer in the run: the access token in its settings, the
// refresh token (when the answer gives one) and the lifetime in the session, which then ends
// the server session when it goes away.
void keep_tokens(Session& session, AuthData& auth);

// Logs in with the stored credentials and keeps the access token in the run's
// settings, its refresh token and lifetime in the session.
int make_authentication(Session& session, const Creds& creds, std::string& err);

// Renews the run's access token: with the refresh token, else by logging in
// again with the credentials read afresh (a client without a refresh token
// logs in again with its grant). On -1 the fixed entries are logged and err
// has the cause.
int renew_authentication(Session& session, std::string& err);

// Sends an admin request with the session's bearer token: a token about to
// run out is renewed first, and on a 401 the token is renewed once and the
// request sent again, whose answer stands. -1 only when a renewal failed,
// with err set to "OPERATION failed: ..."; otherwise the answer is in response.
int SendAuthorised(Session& session, HttpRequest& request, Operation op, HttpResponse& response,
                   std::string& err);

// Ends the login's session on the server: a POST of the refresh token to the
// login realm's logout endpoint (with a client's secret, read afresh), which
// answers 204. On -1 err has the cause; nothing is logged.
int SendLogout(Session& session, std::string& err);

// Ends the run's server session once (nothing without a refresh token) and
// forgets the refresh token; a failure is logged and warned of, and changes
// nothing else: the session then ends on the server when it idles out.
void end_session(Session& session);

}  // namespace tavrin
