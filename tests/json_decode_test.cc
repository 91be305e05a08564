/*
 * Exercises the JSON layer against fixed inputs and expected outputs. parse_json builds Json
 * trees, refuses nesting past kJsonMaxDepth or more than kJsonMaxValues values, and reports each
 * grammar fault with a 1-based byte position. decode_json and consume_json fill the search and
 * update user records, groups and login records: they match keys first exactly, then by Unicode
 * case folding, and pass over what no field keeps. Many tests run parse_json and decode_json on
 * the same text and require the same status, message and limit flag, so the decoding path and the
 * tree parser must agree on every fault. value_as_text, write_json and write_json_shown are
 * checked for how they render values.
 */
#include "tavrinClient/json_decode.h"

#include <ctime>
#include <set>

#include "tavrinClient/auth.h"
#include "tavrinClient/encode.h"
#include "tavrinClient/records.h"
#include "test_helpers.h"

namespace tavrin {
namespace {

// Each key here differs in letter case from the field's usual key, except lastName, yet every
// field is filled, "Attributes" included.
TEST(Decode, ExactKeyElseAnyCase) {
  search::UserData u;
  decode_json(
      R"({"ID":"i","UserName":"u","firstname":"f","lastName":"l","EMAIL":"e","Attributes":{"a":["1"]}})",
      u);
  EXPECT_EQ(u.ID, "i");
  EXPECT_EQ(u.USERNAME, "u");
  EXPECT_EQ(u.FIRSTNAME, "f");
  EXPECT_EQ(u.LASTNAME, "l");
  EXPECT_EQ(u.EMAIL, "e");
  ASSERT_TRUE(u.ATTRIBUTES.has_value());
  EXPECT_EQ(u.ATTRIBUTES->at("a"), Json::array({"1"}));
}

// Both keys resolve to EMAIL; members are applied in document order, so the second overwrites the
// first.
TEST(Decode, LaterKeyForTheSameFieldWins) {
  search::UserData u;
  decode_json(R"({"email":"first","EMAIL":"second"})", u);
  EXPECT_EQ(u.EMAIL, "second");
}

// A member of the wrong kind is not an error: the decode goes on and the field keeps what it held,
// as FirstName keeps "kept" after a null, or stays at its default.
TEST(Decode, WrongKindsAndNullLeaveFieldsAndGoOn) {
  update::UserData u;
  u.FirstName = "kept";
  decode_json(R"({"id":"x","createdTimestamp":1718000000000,"firstName":null,"lastName":7,
                  "enabled":"yes","totp":true,"notBefore":1.5,"requiredActions":["A",3,null],
                  "disableableCredentialTypes":"otp","access":[1],"attributes":{"k":"v"},
                  "userProfileMetadata":{"x":1},"email":"e"})",
              u);
  EXPECT_EQ(u.ID, "x");
  // A numeric createdTimestamp is not taken as text, so the field stays empty.
  EXPECT_EQ(u.CreatedTimestamp, "");
  EXPECT_EQ(u.FirstName, "kept");
  EXPECT_EQ(u.LastName, "");
  EXPECT_FALSE(u.Enabled);
  EXPECT_TRUE(u.Totp);
  EXPECT_EQ(u.NotBefore, 0);
  // Elements of the wrong kind are kept as empty strings rather than dropped, so the list stays
  // three long.
  EXPECT_EQ(u.RequiredActions, (TextList{"A", "", ""}));
  // A text where a list is expected leaves the optional unset rather than empty.
  EXPECT_FALSE(u.DisableableCredentialTypes.has_value());
  EXPECT_FALSE(u.Access.has_value());
  // An attribute value that is not a list is still stored as it was sent.
  EXPECT_EQ(u.ATTRIBUTES->at("k"), "v");
  EXPECT_EQ(u.Email, "e");
}

// notBefore takes the whole signed 64-bit range. One past INT64_MAX, or a quoted number, leaves
// the default 0.
TEST(Decode, IntegerRange) {
  struct Case {
    const char* json;
    int64_t value;
  };
  const Case cases[] = {{R"({"notBefore":-5})", -5},
                        {R"({"notBefore":9223372036854775807})", INT64_MAX},
                        {R"({"notBefore":9223372036854775808})", 0},
                        {R"({"notBefore":"12"})", 0}};
  for (const Case& c : cases) {
    update::UserData u;
    decode_json(c.json, u);
    EXPECT_EQ(u.NotBefore, c.value) << c.json;
  }
}

// Every element of a top-level list yields one record, so 5 and null give default records with an
// empty ID and the size stays 4.
TEST(Decode, ListsOfRecords) {
  std::vector<search::UserData> users;
  decode_json(R"([{"id":"a"},5,null,{"id":"b"}])", users);
  ASSERT_EQ(users.size(), 4u);
  EXPECT_EQ(users[0].ID, "a");
  EXPECT_EQ(users[1].ID, "");
  EXPECT_EQ(users[3].ID, "b");

  // An empty body, non-JSON, a lone object, a truncated list and null all leave the vector empty.
  for (const char* body : {"", "<html>", R"({"id":"a"})", "[", "null"}) {
    std::vector<search::UserData> none;
    decode_json(body, none);
    EXPECT_TRUE(none.empty()) << body;
  }
  std::vector<UsersGroup> groups;
  decode_json(R"([{"id":"g1","name":"staff","path":"/staff","subGroups":[]}])", groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].GROUP_ID, "g1");
  EXPECT_EQ(groups[0].GROUP_NAME, "staff");
}

// full_form is true when attributes (in any letter case, even an empty map), realmRoles or
// clientRoles is present with the right kind. Null values, or attributes given as a list, leave
// the group brief.
TEST(Decode, BriefAndFullFormOfAListedGroup) {
  struct Case {
    const char* json;
    bool full;
  };
  const Case cases[] = {
      {R"({"id":"g","name":"n","path":"/n","subGroups":[]})", false},
      {R"({"id":"g","name":"n","attributes":{}})", true},
      {R"({"id":"g","name":"n","ATTRIBUTES":{"x":["1"]}})", true},
      {R"({"id":"g","name":"n","realmRoles":[]})", true},
      {R"({"id":"g","name":"n","clientRoles":{}})", true},
      {R"({"id":"g","name":"n","attributes":null,"realmRoles":null})", false},
      {R"({"id":"g","name":"n","attributes":["x"]})", false},
  };
  for (const Case& c : cases) {
    UsersGroup g;
    decode_json(c.json, g);
    EXPECT_EQ(g.full_form(), c.full) << c.json;
    EXPECT_EQ(g.GROUP_NAME, "n") << c.json;
  }
  // Group attribute values keep their whole lists, not only the first text.
  UsersGroup g;
  decode_json(R"({"id":"g","name":"n","attributes":{"x":["1","2"]},"realmRoles":["r"]})", g);
  EXPECT_EQ(g.GROUP_ATTRIBUTES->at("x"), Json::array({"1", "2"}));
}

// Login records: the token is read back through Get_token, and GroupsAttr passes over the "access"
// map it has no field for.
TEST(Decode, RecordsOfTheLogin) {
  AuthData a;
  decode_json(R"({"access_token":"t","expires_in":60,"token_type":"Bearer"})", a);
  EXPECT_EQ(a.Get_token(), "t");
  EXPECT_EQ(a.Token_type, "Bearer");
  GroupsAttr g;
  decode_json(R"({"name":"n","attributes":{"x":["1","2"]},"access":{}})", g);
  EXPECT_EQ(g.NAME, "n");
  EXPECT_EQ(g.GROUP_ATTRIBUTES->at("x"), Json::array({"1", "2"}));
}

// Texts come out bare and lists in brackets with their elements joined by single spaces, nested
// lists rendered the same way. Null is empty, so [null,1,"x"] gives "[ 1 x]" with a leading space.
// Objects are written as JSON with sorted keys, and a later duplicate key replaces the earlier
// one.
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
  // Each case is parsed first, so the text checked is rendered from the parsed tree.
  for (const Case& c : cases) EXPECT_EQ(value_as_text(Json::parse(c.json)), c.text) << c.json;
}

// Builds depth openers followed by depth closers, so nested(2) gives "[[]]".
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
  // kJsonMaxDepth + 1 objects, each holding the next under "a" and closed by as many braces: one
  // level past the limit, reached through maps rather than lists.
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
    // On failure the size is printed, not the text, since one case is two million bytes long.
    EXPECT_EQ(parse_json(c.text, out, &err, &limit), c.status) << c.text.size();
    EXPECT_EQ(limit, c.limit) << c.text.size();
    // Only the limit cases name the depth in the message; the grammar case's text is not checked
    // here.
    if (c.limit) {
      EXPECT_EQ(err, "the JSON document is nested deeper than 512 levels");
    }
  }
  // Walks over the deepest value that parses stay within the stack.
  Json deepest;
  ASSERT_EQ(parse_json(nested(kJsonMaxDepth), deepest, nullptr), 0);
  // Rendering an empty list gives "[]", so kJsonMaxDepth nested empty lists render to exactly
  // twice that many bytes.
  EXPECT_EQ(value_as_text(deepest).size(), 2 * kJsonMaxDepth);
  std::string written;
  write_json(deepest, written);
  EXPECT_EQ(written, nested(kJsonMaxDepth));
}

TEST(ParseJson, ValueCountLimit) {
  // One zero plus kJsonMaxValues - 2 more gives kJsonMaxValues - 1 zeros; with the list itself
  // that is exactly kJsonMaxValues values, the most allowed, and one more zero goes past it.
  std::string many = "[0";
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
  // Decoding into groups must reach the same count and fail at the same point.
  EXPECT_EQ(decode_json(many + "]", groups), 0);
  EXPECT_EQ(decode_json(many + ",0]", groups, &err, &limit), -1);
  EXPECT_TRUE(limit);
  EXPECT_EQ(err, "the JSON document holds more than 1000000 values");
  // So do the texts of a list passed over whole: the list, its map and the two around it.
  std::string texts = R"([{"attributes":{"unkept":[)";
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
  // With kJsonMaxValues at 1000000, as the message shows, (1000000 - 3) / 2 rounds down to 499998
  // members of two values each, 999996 in all. The three maps and lists around them make 999999,
  // an empty last list makes 1000000, and a last list holding one text makes one too many.
  for (size_t i = 1; i < (kJsonMaxValues - 3) / 2; ++i) members += R"(,"k":["a"])";
  EXPECT_EQ(decode_json(members + R"(,"k":[]}}])", list), 0);
  EXPECT_EQ(decode_json(members + R"(,"k":["a"]}}])", list, &err, &limit), -1);
  EXPECT_TRUE(limit);
  EXPECT_EQ(err, "the JSON document holds more than 1000000 values");
}

TEST(ParseJson, Grammar) {
  // Accepted inputs include a surrogate pair escape, a leading byte order mark and white space
  // around the value.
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
    // out starts as true, so the is_null check shows that a failed parse resets it.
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
  // n from 0 to 39 puts the stop byte at every position within several eight-byte words. The byte
  // reported is n + 2: the opening quote is byte 1 and the n plain bytes follow. For the
  // unterminated text, n + 2 is one past the end.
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
  // kJsonMaxDepth + 1 levels on their own, and deeper still once inside the list, record and
  // attributes map, so this case fails on the depth limit and the limit flags must agree too.
  std::string deep;
  for (size_t i = 0; i <= kJsonMaxDepth; ++i) deep += "[";
  deep += std::string(kJsonMaxDepth + 1, ']');
  // Each fault sits where the decoder passes over rather than keeps: the text of a path,
  // subGroups, access, an unknown member, an attribute outside keep, a member after a kept
  // attribute, a truncated list, or text after the answer.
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
  // Only "department" is kept, so every other attribute name takes the pass-over path.
  const std::set<std::string> keep = {"department"};
  for (const std::string& text : broken) {
    Json parsed;
    std::string parse_err, decode_err;
    bool parse_limit = false, decode_limit = false;
    ASSERT_EQ(parse_json(text, parsed, &parse_err, &parse_limit), -1) << text;
    search::UserList list;
    list.keep = &keep;
    EXPECT_EQ(decode_json(text, list, &decode_err, &decode_limit), -1) << text;
    // The messages must match byte for byte, position included.
    EXPECT_EQ(decode_err, parse_err) << text;
    EXPECT_EQ(decode_limit, parse_limit) << text;
    std::vector<UsersGroup> groups;
    // The same texts decoded as groups must also fail with the reader's own message.
    EXPECT_EQ(decode_json(text, groups, &decode_err), -1) << text;
    EXPECT_EQ(decode_err, parse_err) << text;
  }
}

// Keys with escapes are decoded before they are matched, in maps within maps too.
TEST(Decode, EscapedKeys) {
  GroupsAttr g;
  // Escapes in keys are decoded before matching, so the escaped spellings reach the attributes and
  // name fields. A key holding escaped quotes keeps the quotes in its stored name.
  ASSERT_EQ(decode_json(R"({"attrib\u0075tes":{"x\u0031":["1"],"\"q\"":[]},"n\u0061me":"n"})", g),
            0);
  EXPECT_EQ(g.NAME, "n");
  EXPECT_EQ(*g.GROUP_ATTRIBUTES, (JsonMap{{"x1", Json::array({"1"})}, {"\"q\"", Json::array()}}));
  Json parsed;
  // parse_json decodes escapes in keys at every depth too.
  ASSERT_EQ(parse_json(R"({"a\nb":{"c\td":1}})", parsed, nullptr), 0);
  EXPECT_EQ(parsed.members()[0].first, "a\nb");
  EXPECT_EQ(parsed.members()[0].second.members()[0].first, "c\td");
}

TEST(Decode, SearchRecordsKeepOnlyTheNamedAttributes) {
  const char* text =
      R"([{"id":"a","attributes":{"department":["d"],"other":["o"],"Department":["x"],"mail":[]}},)"
      R"({"id":"b","attributes":{"mail":["m"],"department":["first"],"department":["last"]}}])";
  // Names in keep are matched exactly: "Department" is dropped, mail is kept with an empty list,
  // and "groups" adds nothing when it is absent. For the duplicate department in record b, the
  // later value wins.
  const std::set<std::string> keep = {"department", "mail", "groups"};
  search::UserList list;
  list.keep = &keep;
  ASSERT_EQ(decode_json(text, list), 0);
  ASSERT_EQ(list.users.size(), 2u);
  EXPECT_EQ(*list.users[0].ATTRIBUTES,
            (JsonMap{{"department", Json::array({"d"})}, {"mail", Json::array()}}));
  EXPECT_EQ(*list.users[1].ATTRIBUTES,
            (JsonMap{{"department", Json::array({"last"})}, {"mail", Json::array({"m"})}}));
  search::UserList all;
  // With no keep set, every attribute is stored, all four of record a.
  ASSERT_EQ(decode_json(text, all), 0);
  EXPECT_EQ(all.users[0].ATTRIBUTES->size(), 4u);

  // Members passed over in one run, with white space anywhere, names of a
  // kept length, and values of other kinds among them.
  const char* spaced =
      "[{\"attributes\" : { \"a1\" : [ \"x\" , \"y\" ] ,\n\"a2\":[],\t\"abcd\":[\"z\"],"
      "\"mail\" :[ \"m1\",\"m2\" ], \"a3\":{\"n\":[1]}, \"a\\u0034\":[\"e\"], \"a5\":\"t\","
      "\"department\"\r:\r[\"d\"] } }]";
  search::UserList passed;
  passed.keep = &keep;
  // White space, including CR, LF and tab around colons, maps and texts among the passed-over
  // values, and an escaped key that decodes to a name outside keep must all be passed over,
  // leaving only department and mail.
  ASSERT_EQ(decode_json(spaced, passed), 0);
  EXPECT_EQ(*passed.users[0].ATTRIBUTES,
            (JsonMap{{"department", Json::array({"d"})}, {"mail", Json::array({"m1", "m2"})}}));
}

// Records of other users are judged as they are read and never held.
TEST(Decode, LookupListsHoldOnlyTheUserAskedFor) {
  const char* text =
      R"([{"username":"bob","id":"b"},5,{"username":"ALICE","id":"x","enabled":false},)"
      R"({"username":"Alice","id":"1"},{"username":"alice","id":"2","enabled":true}])";
  const std::string alice = "alice";
  const std::vector<SetAside> set_aside = {SetAside::OtherUser, SetAside::OtherUser,
                                           SetAside::Disabled};
  search::UserList found;
  found.username = &alice;
  ASSERT_EQ(decode_json(text, found), 0);
  ASSERT_EQ(found.users.size(), 2u);
  EXPECT_EQ(found.users[0].ID, "1");
  EXPECT_EQ(found.users[1].ID, "2");
  EXPECT_EQ(found.set_aside, set_aside);
  // The update goes to the first record kept; "enabled" absent is not disabled there either.
  update::UserList one;
  one.username = &alice;
  ASSERT_EQ(decode_json(text, one), 0);
  ASSERT_EQ(one.users.size(), 1u);
  EXPECT_EQ(one.users[0].ID, "1");
  EXPECT_EQ(one.set_aside, set_aside);
}

// A record is the user's only when the server would take both names for one:
// it lowers them, it does not fold them.
TEST(Decode, LookupNamesMatchAsTheServerLowersThem) {
  struct Row {
    const char* asked;
    const char* listed;
    bool kept;
  };
  const Row rows[] = {
      {"staff", "STAFF", true},
      {"staff", "\xc5\xbftaff", false},  // long s
      {"image", "\xc4\xb1mage", false},  // dotless i
      {"image", "\xc4\xb0mage", false},  // dotted capital I lowers to i and a dot
      {"i\xcc\x87mage", "\xc4\xb0MAGE", true},
      {"kate", "\u212Aate", true},                       // Kelvin sign
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", true},  // été
      {"\xce\xbf\xcf\x82", "\xce\x9f\xce\xa3", true},    // final sigma at the end of a word
      {"\xce\xbf\xcf\x83", "\xce\x9f\xce\xa3", false},
      {"\xce\xa3\xce\xb1", "\xcf\x83\xce\xb1", true},  // sigma that begins a word
  };
  // Each row decodes a one-record list under the listed name and checks whether the record is kept
  // for the asked name.
  for (const Row& row : rows) {
    const std::string asked = row.asked;
    search::UserList found;
    found.username = &asked;
    ASSERT_EQ(decode_json(std::string(R"([{"id":"1","username":")") + row.listed + "\"}]", found),
              0)
        << row.listed;
    EXPECT_EQ(found.users.size(), row.kept ? 1u : 0u) << row.asked << " / " << row.listed;
  }
}

TEST(ParseJson, MembersKeepDocumentOrder) {
  Json out;
  // The tree keeps duplicate keys as separate members in document order, and a number keeps its
  // source text.
  ASSERT_EQ(parse_json(R"({"b":1,"a":2,"b":3})", out, nullptr), 0);
  ASSERT_EQ(out.members().size(), 3u);
  EXPECT_EQ(out.members()[0].first, "b");
  EXPECT_EQ(out.members()[1].first, "a");
  EXPECT_EQ(out.members()[2].second, Json::number("3"));
}

TEST(Decode, WrongKindAtTheTopIsRefused) {
  struct Case {
    const char* body;
    const char* err;
  };
  // A top-level kind other than a list is refused with its own message; unparsable input gets the
  // parser's message instead. Either way the vector keeps the record it already held.
  const Case lists[] = {{R"({"id":"a"})", "the answer is not a JSON list"},
                        {"null", "the answer is not a JSON list"},
                        {"<html>", "not JSON: unexpected character at byte 1"}};
  for (const Case& c : lists) {
    std::vector<search::UserData> users = {search::UserData{}};
    std::string err;
    EXPECT_EQ(decode_json(c.body, users, &err), -1);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(users.size(), 1u);
  }
  AuthData a;
  std::string err;
  EXPECT_EQ(decode_json(R"(["t"])", a, &err), -1);
  EXPECT_EQ(err, "the answer is not a JSON object");
  // A member of the wrong kind inside the object is not a failure: status 0 with the field left
  // empty.
  EXPECT_EQ(decode_json(R"({"access_token":5})", a, &err), 0);
  EXPECT_EQ(a.Access_token, "");
}

TEST(Decode, KeysMatchByUnicodeCaseFolding) {
  search::UserData u;
  // Long s for s, Kelvin sign for k, and a capital sharp s for the small one.
  ASSERT_EQ(decode_json("{\"fir\xc5\xbftName\":\"f\",\"attributes\":{}}", u), 0);
  EXPECT_EQ(u.FIRSTNAME, "f");
  GroupsAttr g;
  // Capital letters fold to the field's key, so "NAME" fills NAME.
  ASSERT_EQ(decode_json("{\"NAME\":\"n\"}", g), 0);
  EXPECT_EQ(g.NAME, "n");
  AuthData a;
  ASSERT_EQ(decode_json("{\"access_to\xe2\x84\xaa"
                        "en\":\"t\"}",
                        a),
            0);
  EXPECT_EQ(a.Access_token, "t");
  // The dotted capital I has no simple folding to i.
  update::UserData r;
  ASSERT_EQ(decode_json("{\"\xc4\xb0"
                        "d\":\"x\"}",
                        r),
            0);
  EXPECT_EQ(r.ID, "");
}

TEST(Decode, NumbersForTheIntegerFieldInPlainFormOnly) {
  // Only a plain integer spelling sets notBefore. 1e3 and 5.0 leave the preset 9, while -0 is
  // taken and gives 0.
  for (const char* json : {R"({"notBefore":1e3})", R"({"notBefore":5.0})", R"({"notBefore":-0})"}) {
    update::UserData u;
    u.NotBefore = 9;
    ASSERT_EQ(decode_json(json, u), 0);
    EXPECT_EQ(u.NotBefore, std::string(json).find("-0") != std::string::npos ? 0 : 9) << json;
  }
}

// Linear in the number of keys: ten times the keys takes about ten times as
// long (a linear search per key would take a hundred).
TEST(Decode, ConsumingTheTextDecodesAsReadingIt) {
  // Several megabytes, values of many sizes across page edges, keys with escapes.
  std::string text = "[";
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
  // size_t{2} << 20 is 2097152, so the text spans more than 2 MiB.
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
  // consume_json must use up the whole AnswerText and build the same records as decode_json.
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
  // Two of the 3000 names are kept, the first and the last in document order, so almost everything
  // takes the pass-over path on both readers.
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

// Past the first few members a map is built in one sweep: keys in order,
// out of order, and again later, where the later value wins.
TEST(Decode, ManyMembersInAndOutOfOrder) {
  // Pads to two digits, so the keys run a00 to a79.
  auto key = [](int i) { return "a" + std::string(i < 10 ? "0" : "") + std::to_string(i); };
  struct Case {
    const char* name;
    std::vector<int> keys;
  };
  std::vector<int> in_order, reversed, repeated, interleaved;
  for (int i = 0; i < 80; ++i) in_order.push_back(i);
  reversed.assign(in_order.rbegin(), in_order.rend());
  repeated = in_order;
  // Keys 5, 79 and 40 come again at the end with new values.
  repeated.insert(repeated.end(), {5, 79, 40});
  // Keys in order, then others among them, then one past them all, and some again.
  for (int i = 0; i < 78; i += 2) interleaved.push_back(i);
  for (int i = 77; i > 0; i -= 2) interleaved.push_back(i);
  interleaved.insert(interleaved.end(), {79, 76, 1, 79, 78});
  const Case cases[] = {{"in order", in_order},
                        {"reversed", reversed},
                        {"repeated", repeated},
                        {"interleaved", interleaved}};
  for (const Case& c : cases) {
    std::string text = R"({"attributes":{)";
    JsonMap expected;
    for (size_t n = 0; n < c.keys.size(); ++n) {
      std::string value = "v" + std::to_string(n);
      text += (n ? ",\"" : "\"") + key(c.keys[n]) + "\":[\"" + value + "\"]";
      // Assigning into the map mirrors later-wins, so a repeated key expects its last value.
      expected[key(c.keys[n])] = Json::array({value});
    }
    search::UserData u;
    ASSERT_EQ(decode_json(text + "}}", u), 0) << c.name;
    EXPECT_EQ(*u.ATTRIBUTES, expected) << c.name;
  }
}

TEST(Decode, ManyAttributeNamesInLinearTime) {
  auto record = [](size_t n) {
    std::string text = R"({"id":"u","attributes":{)";
    for (size_t i = 0; i < n; ++i)
      text += (i ? ",\"a" : "\"a") + std::to_string(i * 7919 % n) + R"(":["v"])";
    return text + "}}";
  };
  // Process CPU time, so that other work on the machine does not skew the ratio.
  auto best_time = [](const std::string& text) {
    // The best of three rounds is taken, to damp one-off delays.
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      std::clock_t start = std::clock();
      search::UserData u;
      EXPECT_EQ(decode_json(text, u), 0);
      double took = double(std::clock() - start) / CLOCKS_PER_SEC;
      best = std::min(best, took);
    }
    return best;
  };
  std::string small = record(3000), large = record(30000);
  double ratio = best_time(large) / best_time(small);
  // Ten times the names should cost about ten times as long. A bound of 40 leaves slack, while a
  // quadratic cost would come near 100.
  EXPECT_LT(ratio, 40.0);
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
  std::string keys;
  // The shown form also escapes inside keys, sorts keys and keeps the number's spelling 1.50.
  write_json_shown(Json::parse(R"({"b\u007f":1,"a":[true,null,1.50]})"), keys);
  EXPECT_EQ(keys, R"({"a":[true,null,1.50],"b\u007f":1})");
}

}  // namespace
}  // namespace tavrin
