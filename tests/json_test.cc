/*
 * Tests three JSON helpers: value_as_text, which flattens a parsed value into display text;
 * parse_json, which keeps an object's members as written; and the two writers, write_json for
 * request bodies and write_json_shown for terminal output.
 */
#include "tavrinClient/json.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin {
namespace {

// Arrays become bracketed, space-separated lists, and null becomes empty text, even inside a list,
// hence "[ 1 x]". Objects are rewritten with sorted keys, with the later of two duplicate keys
// winning. Numbers keep the exact spelling they were parsed from.
TEST(ValueAsText, Kinds) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"(["blue","green"])", "[blue green]"},
      {R"(["x"])", "[x]"},
      {"[]", "[]"},
      {R"([["a","b"],"c"])", "[[a b] c]"},
      {"12", "12"},
      {"1.5", "1.5"},
      {"true", "true"},
      {"null", ""},
      {R"({"b":1,"a":[2]})", R"({"a":[2],"b":1})"},
      {R"([null,1,"x"])", "[ 1 x]"},
      // Numbers as the server wrote them.
      {"1.50", "1.50"},
      {"1e3", "1e3"},
      {"-0", "-0"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {R"(["a\"b\u00e9\n"])", "[a\"b\xc3\xa9\n]"},
      {R"({"k":"\u0001\"","k":2})", R"({"k":2})"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_as_text(Json::parse(c.json)), c.text) << c.json;
}

// Unlike value_as_text, the parsed object keeps both "b" members and the order they had in the
// text. The third member's value compares equal to a number built from its text "3".
TEST(ParseJson, MembersKeepDocumentOrder) {
  Json out;
  ASSERT_EQ(parse_json(R"({"b":1,"a":2,"b":3})", out, nullptr), 0);
  ASSERT_EQ(out.members().size(), 3u);
  EXPECT_EQ(out.members()[0].first, "b");
  EXPECT_EQ(out.members()[1].first, "a");
  EXPECT_EQ(out.members()[2].second, Json::number("3"));
}

// Output read by people escapes what a terminal would act on; the request
// bodies keep the plain form, which the server receives unchanged.
TEST(WriteJson, ShownFormEscapesEveryControl) {
  const struct {
    std::string text, plain, shown;
  } cases[] = {
      {"a\ab", R"("a\u0007b")", R"("a\u0007b")"},
      {"\x7f", "\"\x7f\"", R"("\u007f")"},
      {"\xc2\x85", "\"\xc2\x85\"", R"("\u0085")"},
      {"\xc2\x9f\xc2\xa0", "\"\xc2\x9f\xc2\xa0\"", "\"\\u009f\xc2\xa0\""},
      {"x\xff\xc3y", "\"x\xef\xbf\xbd\xef\xbf\xbdy\"", "\"x\xef\xbf\xbd\xef\xbf\xbdy\""},
      {"\xe2\x80\xa8 \xc3\xa9", "\"\xe2\x80\xa8 \xc3\xa9\"", "\"\xe2\x80\xa8 \xc3\xa9\""},
  };
  for (const auto& c : cases) {
    std::string plain, shown;
    write_json(Json::array({Json(c.text)}), plain);
    write_json_shown(Json::array({Json(c.text)}), shown);
    EXPECT_EQ(plain, "[" + c.plain + "]") << c.text;
    EXPECT_EQ(shown, "[" + c.shown + "]") << c.text;
  }
  // The shown form also escapes keys, sorts them and writes 1.50 with its trailing zero.
  std::string keys;
  write_json_shown(Json::parse(R"({"b\u007f":1,"a":[true,null,1.50]})"), keys);
  EXPECT_EQ(keys, R"({"a":[true,null,1.50],"b\u007f":1})");
}

}  // namespace
}  // namespace tavrin
