/*
 * Checks the streaming JSON reader against fixed inputs: nesting and value-count limits, the
 * grammar and the 1-based byte positions in its messages, and faults placed where decoding passes
 * values over. In these the decoder's status, message and limit flag must equal parse_json's on
 * the same text. A large multi-megabyte answer is also decoded from a string and consumed from an
 * AnswerText, and the resulting records, kept attributes and fault positions must be the same.
 */
#include "tavrinClient/json_reader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tavrinClient/encode.h"
#include "tavrinClient/records.h"

namespace tavrin {
namespace {

// depth openers then depth closers, so nested(3) gives "[[[]]]".
std::string nested(size_t depth, const char* open = "[", const char* close = "]") {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(ParseJson, NestingLimit) {
  struct Case {
    std::string text;
    int status;
    bool limit;
  };
  std::string deep_map;
  // kJsonMaxDepth + 1 objects, one past the limit, reached by maps instead of lists.
  for (size_t i = 0; i <= kJsonMaxDepth; ++i) deep_map += R"({"a":)";
  deep_map += "1" + std::string(kJsonMaxDepth + 1, '}');
  const Case cases[] = {
      {nested(kJsonMaxDepth), 0, false},
      {nested(kJsonMaxDepth + 1), -1, true},
      {deep_map, -1, true},
      {nested(1000000), -1, true},
      // Broken before the depth is reached is a grammar failure.
      {"[[1,]]", -1, false},
  };
  for (const Case& c : cases) {
    Json out;
    std::string err;
    bool limit = false;
    // Only the size is printed on failure, as the longest case is two million bytes.
    EXPECT_EQ(parse_json(c.text, out, &err, &limit), c.status) << c.text.size();
    EXPECT_EQ(limit, c.limit) << c.text.size();
    if (c.limit) {
      EXPECT_EQ(err, "the JSON document is nested deeper than 512 levels");
    }
  }
  // Walks over the deepest value that parses stay within the stack.
  Json deepest;
  ASSERT_EQ(parse_json(nested(kJsonMaxDepth), deepest, nullptr), 0);
  // Each empty list renders as "[]", so the deepest accepted value renders to 2 * kJsonMaxDepth
  // bytes. Rendering and writing it must also succeed.
  EXPECT_EQ(value_as_text(deepest).size(), 2 * kJsonMaxDepth);
  std::string written;
  write_json(deepest, written);
  EXPECT_EQ(written, nested(kJsonMaxDepth));
}

TEST(ParseJson, ValueCountLimit) {
  std::string many = "[0";
  // One zero plus kJsonMaxValues - 2 more, with the list itself, is exactly kJsonMaxValues values,
  // accepted. One more zero is refused.
  for (size_t i = 1; i < kJsonMaxValues - 1; ++i) many += ",0";
  Json out;
  EXPECT_EQ(parse_json(many + "]", out, nullptr), 0);
  std::string err;
  bool limit = false;
  EXPECT_EQ(parse_json(many + ",0]", out, &err, &limit), -1);
  EXPECT_TRUE(limit);
  EXPECT_EQ(err, "the JSON document holds more than 1000000 values");
  // Values passed over count once each, as the ones kept do.
  std::vector<UsersGroup> groups;
  EXPECT_EQ(decode_json(many + "]", groups), 0);
  EXPECT_EQ(decode_json(many + ",0]", groups, &err, &limit), -1);
  EXPECT_TRUE(limit);
  EXPECT_EQ(err, "the JSON document holds more than 1000000 values");
  // So do the texts of a list passed over whole: the list, its map and the two around it.
  std::string texts = R"([{"attributes":{"unkept":[)";
  // kJsonMaxValues - 4 texts plus the outer list, the record, the attributes map and the unkept
  // list reach the limit exactly. The empty keep set sends the whole list down the pass-over path.
  for (size_t i = 1; i < kJsonMaxValues - 4; ++i) texts += R"("a",)";
  search::UserList list;
  const std::set<std::string> keep;
  list.keep = &keep;
  EXPECT_EQ(decode_json(texts + R"("a"]}}])", list), 0);
  EXPECT_EQ(decode_json(texts + R"("a","a"]}}])", list, &err, &limit), -1);
  EXPECT_TRUE(limit);
  EXPECT_EQ(err, "the JSON document holds more than 1000000 values");
  // And those of many members passed over at once: two values a member.
  std::string members = R"([{"attributes":{"k":["a"])";
  // Reading 1000000 from the message: the loop makes 499998 members of two values each. With the
  // three containers and an empty last list that is 1000000, and a last list with one text goes
  // one past.
  for (size_t i = 1; i < (kJsonMaxValues - 3) / 2; ++i) members += R"(,"k":["a"])";
  EXPECT_EQ(decode_json(members + R"(,"k":[]}}])", list), 0);
  EXPECT_EQ(decode_json(members + R"(,"k":["a"]}}])", list, &err, &limit), -1);
  EXPECT_TRUE(limit);
  EXPECT_EQ(err, "the JSON document holds more than 1000000 values");
}

TEST(ParseJson, Grammar) {
  const char* good[] = {
      "0", "-1.5e+3", R"("\ud83d\ude00")", "\xEF\xBB\xBF{}", " [ ] ", R"({"a":[true,false,null]})"};
  for (const char* text : good) {
    Json out;
    EXPECT_EQ(parse_json(text, out, nullptr), 0) << text;
  }
  struct Bad {
    const char* text;
    const char* err;
  };
  const Bad bad[] = {
      {"", "not JSON: unexpected end at byte 1"},
      {"<html>", "not JSON: unexpected character at byte 1"},
      {"[1,]", "not JSON: unexpected character at byte 4"},
      {"01", "not JSON: text after the JSON value at byte 2"},
      {"{\"a\" 1}", "not JSON: expected : at byte 6"},
      {"[1 2]", "not JSON: expected , or ] at byte 4"},
      {"\"a\nb\"", "not JSON: control character in text at byte 3"},
      {"\"\xff\"", "not JSON: invalid UTF-8 at byte 2"},
      {R"("\ud800")", "not JSON: lone surrogate at byte 8"},
      {R"("\x")", "not JSON: bad escape at byte 3"},
      {"1.", "not JSON: bad number at byte 3"},
      {"nul", "not JSON: unexpected character at byte 1"},
  };
  for (const Bad& c : bad) {
    // out starts as true, so the is_null check proves a failed parse clears it.
    Json out = Json(true);
    std::string err;
    EXPECT_EQ(parse_json(c.text, out, &err), -1) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
    EXPECT_TRUE(out.is_null());
  }
}

// Plain runs are scanned eight bytes at a time: a byte that ends or breaks a
// text is found wherever it falls within a word.
TEST(ParseJson, TextsWithStopsAtEveryOffset) {
  // Sweeps the stop byte through every position of several eight-byte words. It is reported at
  // byte n + 2, after the opening quote and n plain bytes, and one past the end for the
  // unterminated text.
  for (size_t n = 0; n < 40; ++n) {
    std::string plain(n, 'a');
    struct Case {
      std::string text;
      std::string value;
      std::string err;
    };
    const Case cases[] = {
        {"\"" + plain + "\"", plain, ""},
        {"\"" + plain + "\\n" + plain + "\"", plain + "\n" + plain, ""},
        {"\"" + plain + "\xc3\xa9" + plain + "\"", plain + "\xc3\xa9" + plain, ""},
        {"\"" + plain + "\x7f~ \"", plain + "\x7f~ ", ""},
        {"\"" + plain + "\x01\"", "",
         "not JSON: control character in text at byte " + std::to_string(n + 2)},
        {"\"" + plain + "\xff\"", "", "not JSON: invalid UTF-8 at byte " + std::to_string(n + 2)},
        {"\"" + plain, "", "not JSON: unterminated text at byte " + std::to_string(n + 2)},
    };
    for (const Case& c : cases) {
      Json out;
      std::string err;
      int status = parse_json(c.text, out, &err);
      EXPECT_EQ(err, c.err) << n << " " << c.text;
      if (c.err.empty()) {
        ASSERT_EQ(status, 0) << c.text;
        EXPECT_EQ(out.text(), c.value);
      }
    }
  }
}

// What the decoding passes over is checked as strictly as what it keeps: an
// answer broken only there is refused with the reader's own cause.
TEST(Decode, SkippedValuesAreCheckedLikeKeptOnes) {
  std::string deep;
  // kJsonMaxDepth + 1 levels even before the list, record and map around them, so this case fails
  // on depth and the limit flags must match.
  for (size_t i = 0; i <= kJsonMaxDepth; ++i) deep += "[";
  deep += std::string(kJsonMaxDepth + 1, ']');
  // Each fault lies in a value the decoder passes over: an unknown member, subGroups, access, an
  // attribute outside keep, a member after a kept one, a truncated list, or text after the answer.
  const std::string broken[] = {
      R"([{"id":"a","path":"\x"}])",
      R"([{"id":"a","subGroups":[{"a":1,}]}])",
      R"([{"id":"a","access":{"view" true}}])",
      R"([{"id":"a","other":[1 2]}])",
      R"([{"id":"a","other":1.}])",
      R"([{"id":"a","other":tru}])",
      "[{\"id\":\"a\",\"other\":\"\xc3\"}]",
      "[{\"id\":\"a\",\"attributes\":{\"unkept\":[\"\x02\"]}}]",
      R"([{"id":"a","attributes":{"unkept":["\ud800"]}}])",
      R"([{"id":"a","attributes":{"unkept":{"x":[}}}])",
      R"([{"id":"a","attributes":{"unkept":["a","b"x]}}])",
      R"([{"id":"a","attributes":{"unkept":["a",]}}])",
      R"([{"id":"a","attributes":{"unkept":["a" "b"]}}])",
      R"([{"id":"a","attributes":{"unkept":[ "a" , "b\q" ]}}])",
      R"([{"id":"a","attributes":{"unkept":["a",1,]}}])",
      R"([{"id":"a","attributes":{"unkept":[,]}}])",
      R"([{"id":"a","attributes":{"unkept":["a")",
      R"([{"id":"a","attributes":{"unkept":["a)",
      R"([{"id":"a","attributes":{"a1":["x"],"a2" ["y"]}}])",
      R"([{"id":"a","attributes":{"a1":["x"] "a2":["y"]}}])",
      R"([{"id":"a","attributes":{"a1":["x"],}}])",
      R"([{"id":"a","attributes":{"a1":["x"],"a2)",
      R"([{"id":"a","attributes":{"a1":["x"],"a2":)",
      R"([{"id":"a","attributes":{"a1":["x"],"a2":[1 1]}}])",
      R"([{"id":"a","attributes":{"a1":["x"],"a2":["y"],"a3":[x]}}])",
      R"([{"id":"a","attributes":{,"a1":["x"]}}])",
      R"([{"id":"a","attributes":{"unkept":)" + deep + "}}]",
      R"([{"id":"a","attributes":{"department":["d"]}},)",
      R"([{"id":"a"}] x)",
  };
  // Only "department" is kept, so other attribute names go down the pass-over path.
  const std::set<std::string> keep = {"department"};
  for (const std::string& text : broken) {
    Json parsed;
    std::string parse_err, decode_err;
    bool parse_limit = false, decode_limit = false;
    ASSERT_EQ(parse_json(text, parsed, &parse_err, &parse_limit), -1) << text;
    search::UserList list;
    list.keep = &keep;
    EXPECT_EQ(decode_json(text, list, &decode_err, &decode_limit), -1) << text;
    EXPECT_EQ(decode_err, parse_err) << text;
    EXPECT_EQ(decode_limit, parse_limit) << text;
    std::vector<UsersGroup> groups;
    // Decoding as groups takes its own path through the same text and must also report the
    // reader's message.
    EXPECT_EQ(decode_json(text, groups, &decode_err), -1) << text;
    EXPECT_EQ(decode_err, parse_err) << text;
  }
}

TEST(Decode, ConsumingTheTextDecodesAsReadingIt) {
  // Several megabytes, values of many sizes across page edges, keys with escapes.
  std::string text = "[";
  // 40 records of 60 attributes each, with values of (u * 61 + a * 37) % 3000 bytes and every key
  // carrying an escape.
  for (int u = 0; u < 40; ++u) {
    text +=
        (u ? ",{" : "{") + std::string(R"("id":"u)") + std::to_string(u) + R"(","attributes":{)";
    for (int a = 0; a < 60; ++a) {
      text += (a ? ",\"k\\u00e9" : "\"k\\u00e9") + std::to_string(a) + "\":[\"" +
              std::string(static_cast<size_t>((u * 61 + a * 37) % 3000),
                          static_cast<char>('a' + a % 26)) +
              "\"]";
    }
    text += R"(},"firstName":"F)" + std::to_string(u) + "\"}";
  }
  text += "]";
  ASSERT_GT(text.size(), size_t{2} << 20);
  // Records are compared through their encoded request bodies.
  auto bodies = [](const std::vector<update::UserData>& users) {
    std::vector<std::string> out;
    for (const update::UserData& u : users) {
      out.emplace_back();
      update::encode_json(u, out.back());
    }
    return out;
  };
  std::vector<update::UserData> read, consumed;
  ASSERT_EQ(decode_json(text, read), 0);
  AnswerText body(text);
  // The consumed AnswerText must be left empty and yield the same records as decoding from the
  // string.
  ASSERT_EQ(consume_json(body, consumed), 0);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(bodies(consumed), bodies(read));
  EXPECT_EQ(read[39].FirstName, "F39");

  // Passing over the members nobody keeps gives pages back too.
  std::string plain = R"([{"attributes":{)";
  for (int a = 0; a < 3000; ++a) {
    plain += (a ? ",\"p" : "\"p") + std::to_string(a) + "\":[\"" +
             std::string(static_cast<size_t>(a * 37 % 2000), static_cast<char>('a' + a % 26)) +
             "\"]";
  }
  plain += "}}]";
  ASSERT_GT(plain.size(), size_t{2} << 20);
  // Only the first and the last of 3000 names are kept, so nearly all of the text is passed over.
  const std::set<std::string> keep = {"p7", "p2999"};
  search::UserList kept_read, kept_consumed;
  kept_read.keep = kept_consumed.keep = &keep;
  ASSERT_EQ(decode_json(plain, kept_read), 0);
  AnswerText plain_body(plain);
  ASSERT_EQ(consume_json(plain_body, kept_consumed), 0);
  ASSERT_EQ(kept_consumed.users.size(), 1u);
  EXPECT_EQ(*kept_consumed.users[0].ATTRIBUTES, *kept_read.users[0].ATTRIBUTES);
  EXPECT_EQ(kept_read.users[0].ATTRIBUTES->size(), 2u);

  // A fault far into the text is told at the same byte.
  std::string broken = text.substr(0, text.size() - 2) + "x]";
  std::string read_err, consumed_err;
  EXPECT_EQ(decode_json(broken, read, &read_err), -1);
  AnswerText broken_body(broken);
  EXPECT_EQ(consume_json(broken_body, consumed, &consumed_err), -1);
  EXPECT_EQ(consumed_err, read_err);
  EXPECT_EQ(read_err, "not JSON: expected , or } at byte " + std::to_string(text.size() - 1));
}

}  // namespace
}  // namespace tavrin
