#include "tavrinClient/encode.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::update {
namespace {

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

}  // namespace
}  // namespace tavrin::update
