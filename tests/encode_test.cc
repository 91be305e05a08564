#include "tavrinClient/encode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetched_user.h"

namespace tavrin::update {
namespace {

using testing::encoded;
using testing::kFetched;
using testing::kFetchedBody;
using testing::record;

// Texts that must come back from the server's reading of the body as they went
// out: quotes, backslashes, control characters, separators JSON lets stand.
TEST(Encode, HostileTextsSurviveTheRoundTrip) {
  const char* texts[] = {
      "plain",
      "quote \" and backslash \\",
      "line\nfeed\r\ttab \x01\x1f\x7f",
      "\xe2\x80\xa8 line separator, \xf0\x9f\x98\x80 emoji, \xc3\xa9",
      "\",\"enabled\":false,\"x\":\"",
      "</script>",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    UserData r;
    r.Username = text;
    r.FirstName = text;
    r.FederationLink = text;
    r.RequiredActions = TextList{text};
    r.ATTRIBUTES = JsonMap{{text, Json::array({text})}};
    r.Enabled = true;
    std::string body;
    ASSERT_EQ(encode_json(r, body), 0);
    Json parsed;
    std::string err;
    ASSERT_EQ(parse_json(body, parsed, &err), 0) << err << "\n" << body;
    // Fifteen keys, no more: a value never closes its text early.
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed.members().size(), 15u);
    UserData back;
    ASSERT_EQ(decode_json(body, back), 0);
    EXPECT_EQ(back.Username, text);
    EXPECT_EQ(back.FirstName, text);
    EXPECT_EQ(back.FederationLink, text);
    EXPECT_TRUE(back.Enabled);
    EXPECT_EQ(back.RequiredActions, r.RequiredActions);
    EXPECT_EQ(back.ATTRIBUTES, r.ATTRIBUTES);
    // The declared length is that of the escaped text that is sent.
    RecordBody sent;
    ASSERT_EQ(sent.set(std::move(r)), 0);
    EXPECT_EQ(sent.size(), body.size());
  }
}

// A byte that is not UTF-8 cannot stand in a JSON text: it goes out as U+FFFD
// and the body stays valid.
TEST(Encode, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  UserData r;
  r.Email =
      "a\xff"
      "b\xc3";
  r.ATTRIBUTES = JsonMap{{"k\xfe", Json::array({"\xed\xa0\x80"})}};
  std::string body;
  ASSERT_EQ(encode_json(r, body), 0);
  UserData back;
  ASSERT_EQ(decode_json(body, back), 0) << body;
  EXPECT_EQ(back.Email,
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
  ASSERT_TRUE(back.ATTRIBUTES.has_value());
  EXPECT_EQ(back.ATTRIBUTES->count("k\xef\xbf\xbd"), 1u);
}

TEST(Encode, FifteenKeysInFieldOrder) {
  EXPECT_EQ(encoded(record(kFetched)), kFetchedBody);
  EXPECT_EQ(
      encoded(update::UserData{}),
      R"({"id":"","createdTimestamp":"","username":"","enabled":false,"totp":false,)"
      R"("emailVerified":false,"firstName":"","lastName":"","email":"","federationLink":null,)"
      R"("disableableCredentialTypes":null,"requiredActions":null,"notBefore":0,"access":null,)"
      R"("attributes":null})");
  update::UserData linked =
      record(R"({"federationLink":"ldap-1","notBefore":-3,"access":{"b":{"y":1,"x":2},"a":[]}})");
  std::string body = encoded(linked);
  EXPECT_NE(body.find(R"("federationLink":"ldap-1")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("notBefore":-3)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("access":{"a":[],"b":{"x":2,"y":1}})"), std::string::npos) << body;
}

// All the pieces of a body, as they would be sent.
std::string sent(BodySource& body) {
  std::string out;
  while (body.next(out)) {
  }
  return out;
}

TEST(Encode, TheBodyWrittenWhileSentIsTheEncodedRecordAndStartsAgain) {
  const char* records[] = {kFetched, "{}", R"({"attributes":{}})",
                           R"({"attributes":{"only":["1"]}})"};
  for (const char* json : records) {
    SCOPED_TRACE(json);
    std::string whole = encoded(record(json));
    update::RecordBody body;
    ASSERT_EQ(body.set(record(json)), 0);
    EXPECT_EQ(body.size(), whole.size());
    EXPECT_EQ(sent(body), whole);
    EXPECT_FALSE(body.next(whole));
    body.rewind();
    EXPECT_EQ(sent(body), encoded(record(json)));
  }
  // One piece per attribute, so that a large record is sent a little at a time.
  update::RecordBody body;
  ASSERT_EQ(body.set(record(kFetched)), 0);
  std::vector<std::string> pieces;
  for (std::string piece; body.next(piece); piece.clear()) pieces.push_back(piece);
  EXPECT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[1], R"("department":["sales","support"])");
  EXPECT_EQ(pieces[3], "}}");
}

// A key the fetched record lacks goes back as null, which the server leaves
// unchanged; a key it has, even as null, goes back as now.
TEST(Encode, MissingKeysAsNull) {
  EXPECT_EQ(
      encoded(record(R"({"id":"u1","username":"alice","enabled":null})")),
      R"({"id":"u1","createdTimestamp":null,"username":"alice","enabled":false,"totp":null,)"
      R"("emailVerified":null,"firstName":null,"lastName":null,"email":null,"federationLink":null,)"
      R"("disableableCredentialTypes":null,"requiredActions":null,"notBefore":null,"access":null,)"
      R"("attributes":null})");
}

}  // namespace
}  // namespace tavrin::update
