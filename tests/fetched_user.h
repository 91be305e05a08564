#pragma once

// A user record as the server gives it and the body the update sends back for
// it, shared by the tests of the encoder and of the merge.

#include <gtest/gtest.h>

#include <string>

#include "tavrinClient/encode.h"
#include "tavrinClient/records.h"

namespace tavrin::testing {

// The record decoded as the update decodes the server's answer.
inline update::UserData record(const char* json) {
  update::UserData u;
  decode_json(json, u);
  return u;
}

// The record decoded as a merge's input file is.
inline update::UserData input(const char* json) {
  update::MergeInput in;
  decode_json(json, in);
  return std::move(in.user);
}

// A record as the server lists it, with a field the update does not send back.
inline constexpr char kFetched[] =
    R"({"id":"u1","createdTimestamp":1718000000000,"username":"alice","enabled":true,
        "totp":false,"emailVerified":true,"firstName":"Alice","lastName":"Liddell",
        "email":"alice@example.org","attributes":{"department":["sales","support"],"floor":["3"]},
        "disableableCredentialTypes":[],"requiredActions":[],"notBefore":0,
        "access":{"view":true,"manage":true},"userProfileMetadata":{"attributes":[]}})";

// kFetched as the update sends it back.
inline constexpr char kFetchedBody[] =
    R"({"id":"u1","createdTimestamp":"","username":"alice","enabled":true,"totp":false,)"
    R"("emailVerified":true,"firstName":"Alice","lastName":"Liddell","email":"alice@example.org",)"
    R"("federationLink":null,"disableableCredentialTypes":[],"requiredActions":[],"notBefore":0,)"
    R"("access":{"manage":true,"view":true},"attributes":{"department":["sales","support"],"floor":["3"]}})";

inline std::string encoded(const update::UserData& u) {
  std::string body;
  EXPECT_EQ(update::encode_json(u, body), 0);
  return body;
}

}  // namespace tavrin::testing
