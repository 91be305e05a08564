#pragma once

#include <string>

#include "credentials.h"
#include "tavrinClient/json_decode.h"
#include "tavrinClient/session.h"

namespace tavrin {

// The decoded answer of the token request.
struct AuthData {
  std::string Access_token;
  std::string Token_type;

  const std::string& Get_token() const { return Access_token; }

  // Logs in to the master realm with the password grant of the "admin-cli"
  // client; on 0 the record holds the decoded answer, on -1 err has the cause.
  int ReceiveAuthData(Session& session, const std::string& username, const std::string& password,
                      std::string& err);
};

bool decode_value(JsonReader& reader, AuthData& record);

// Logs in with the stored credentials and keeps the access token in the run's settings.
int make_authentication(Session& session, const Creds& creds, std::string& err);

}  // namespace tavrin
