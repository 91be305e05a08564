/*
 * Checks how JSON text is decoded into the client's records, through decode_json and the
 * FieldDecoder bindings beneath it. A key is matched to a field exactly or else by case folding,
 * and a later key overwrites an earlier one. A null or a value of the wrong kind leaves the field
 * as it was, and decoding goes on. A top-level value of the wrong kind is refused with -1 and a
 * message, and the target is left untouched. The last tests check that attribute maps are filtered
 * by a keep set and are built in time linear in their size.
 */
#include "tavrinClient/field_decoder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "tavrinClient/auth.h"
#include "tavrinClient/records.h"

namespace tavrin {
namespace {

// Keys in mixed case still land in their fields, and the attribute map keeps each value as a JSON
// array of strings.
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

// Each binding tells whether its key was there, whatever its value and
// whichever bindings come before it.
TEST(Decode, PresenceIsToldPerBinding) {
  struct Case {
    const char* json;
    bool name, list, count;
  };
  // Each case decodes into fresh variables. Null and wrong-kind values still set the flag, and
  // "LIST" is found for "list" by case. A top-level list sets no flag, yet apply still succeeds.
  const Case cases[] = {
      {"{}", false, false, false},
      {R"({"name":null,"other":1})", true, false, false},
      {R"({"LIST":"not a list","count":1})", false, true, true},
      {R"({"count":"x","name":"n","list":[]})", true, true, true},
      {"[1]", false, false, false},
  };
  for (const Case& c : cases) {
    std::string name;
    std::optional<TextList> list;
    int64_t count = 0;
    bool has_name = false, has_list = false, has_count = false;
    JsonReader reader(c.json);
    // The "other" binding has no flag pointer, so it is read but reports nothing. The bindings are
    // listed in a different order from the keys, which shows that presence does not depend on
    // order.
    ASSERT_TRUE(FieldDecoder()
                    .integer("count", count, &has_count)
                    .text("other", name)
                    .text_list("list", list, &has_list)
                    .text("name", name, &has_name)
                    .apply(reader))
        << c.json;
    EXPECT_EQ(has_name, c.name) << c.json;
    EXPECT_EQ(has_list, c.list) << c.json;
    EXPECT_EQ(has_count, c.count) << c.json;
  }
}

TEST(Decode, LaterKeyForTheSameFieldWins) {
  search::UserData u;
  // Both keys name the same field in different case, and the value decoded last is kept.
  decode_json(R"({"email":"first","EMAIL":"second"})", u);
  EXPECT_EQ(u.EMAIL, "second");
}

TEST(Decode, WrongKindsAndNullLeaveFieldsAndGoOn) {
  update::UserData u;
  u.FirstName = "kept";
  // Each member has a kind its field does not take, except id, totp and email. Those three prove
  // that decoding did not stop after the bad ones.
  decode_json(R"({"id":"x","createdTimestamp":1718000000000,"firstName":null,"lastName":7,
                  "enabled":"yes","totp":true,"notBefore":1.5,"requiredActions":["A",3,null],
                  "disableableCredentialTypes":"otp","access":[1],"attributes":{"k":"v"},
                  "userProfileMetadata":{"x":1},"email":"e"})",
              u);
  EXPECT_EQ(u.ID, "x");
  // A number given for this text field is ignored, so the field stays empty.
  EXPECT_EQ(u.CreatedTimestamp, "");
  // Null does not clear a field that already had a value.
  EXPECT_EQ(u.FirstName, "kept");
  EXPECT_EQ(u.LastName, "");
  EXPECT_FALSE(u.Enabled);
  EXPECT_TRUE(u.Totp);
  EXPECT_EQ(u.NotBefore, 0);
  // List elements of the wrong kind become empty strings and keep their positions, so the list
  // still has three entries.
  EXPECT_EQ(u.RequiredActions, (TextList{"A", "", ""}));
  // A string where a list is expected leaves the optional without a value.
  EXPECT_FALSE(u.DisableableCredentialTypes.has_value());
  EXPECT_FALSE(u.Access.has_value());
  // Attribute values are kept as raw JSON, so a bare string is stored rather than dropped.
  EXPECT_EQ(u.ATTRIBUTES->at("k"), "v");
  EXPECT_EQ(u.Email, "e");
}

TEST(Decode, IntegerRange) {
  struct Case {
    const char* json;
    int64_t value;
  };
  // The largest int64 decodes whole. One more overflows and, like a quoted number, leaves the
  // field at 0.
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

TEST(Decode, ListsOfRecords) {
  std::vector<search::UserData> users;
  // Elements that are not objects still yield a default record, so the list keeps four entries in
  // their positions.
  decode_json(R"([{"id":"a"},5,null,{"id":"b"}])", users);
  ASSERT_EQ(users.size(), 4u);
  EXPECT_EQ(users[0].ID, "a");
  EXPECT_EQ(users[1].ID, "");
  EXPECT_EQ(users[3].ID, "b");

  // An empty, unparsable, non-list or null body decodes to no records.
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

// Keys with escapes are decoded before they are matched, in maps within maps too.
TEST(Decode, EscapedKeys) {
  GroupsAttr g;
  ASSERT_EQ(decode_json(R"({"attrib\u0075tes":{"x\u0031":["1"],"\"q\"":[]},"n\u0061me":"n"})", g),
            0);
  EXPECT_EQ(g.NAME, "n");
  EXPECT_EQ(*g.GROUP_ATTRIBUTES, (JsonMap{{"x1", Json::array({"1"})}, {"\"q\"", Json::array()}}));
  Json parsed;
  ASSERT_EQ(parse_json(R"({"a\nb":{"c\td":1}})", parsed, nullptr), 0);
  EXPECT_EQ(parsed.members()[0].first, "a\nb");
  EXPECT_EQ(parsed.members()[0].second.members()[0].first, "c\td");
}

TEST(Decode, SearchRecordsKeepOnlyTheNamedAttributes) {
  const char* text =
      R"([{"id":"a","attributes":{"department":["d"],"other":["o"],"Department":["x"],"mail":[]}},)"
      R"({"id":"b","attributes":{"mail":["m"],"department":["first"],"department":["last"]}}])";
  const std::set<std::string> keep = {"department", "mail", "groups"};
  search::UserList list;
  list.keep = &keep;
  // Only keys spelled exactly as in the set survive, so "Department" is dropped. In record b the
  // second "department" replaces the first.
  ASSERT_EQ(decode_json(text, list), 0);
  ASSERT_EQ(list.users.size(), 2u);
  EXPECT_EQ(*list.users[0].ATTRIBUTES,
            (JsonMap{{"department", Json::array({"d"})}, {"mail", Json::array()}}));
  EXPECT_EQ(*list.users[1].ATTRIBUTES,
            (JsonMap{{"department", Json::array({"last"})}, {"mail", Json::array({"m"})}}));
  // Without a keep set every attribute is kept, which is four for record a.
  search::UserList all;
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
  // Lists, an object, a string and escaped names among the skipped members must not throw the
  // parser off the kept ones.
  ASSERT_EQ(decode_json(spaced, passed), 0);
  EXPECT_EQ(*passed.users[0].ATTRIBUTES,
            (JsonMap{{"department", Json::array({"d"})}, {"mail", Json::array({"m1", "m2"})}}));
}

TEST(Decode, WrongKindAtTheTopIsRefused) {
  struct Case {
    const char* body;
    const char* err;
  };
  const Case lists[] = {{R"({"id":"a"})", "the answer is not a JSON list"},
                        {"null", "the answer is not a JSON list"},
                        {"<html>", "not JSON: unexpected character at byte 1"}};
  for (const Case& c : lists) {
    // The vector starts with one record so the test can see that it is left untouched on failure.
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
  // A member of the wrong kind is not an error for the whole decode: the call returns 0 and the
  // token stays empty.
  EXPECT_EQ(decode_json(R"({"access_token":5})", a, &err), 0);
  EXPECT_EQ(a.Access_token, "");
}

TEST(Decode, KeysMatchByUnicodeCaseFolding) {
  search::UserData u;
  // Long s for s, Kelvin sign for k, and a capital sharp s for the small one.
  ASSERT_EQ(decode_json("{\"fir\xc5\xbftName\":\"f\",\"attributes\":{}}", u), 0);
  EXPECT_EQ(u.FIRSTNAME, "f");
  GroupsAttr g;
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
  // Decoding still succeeds even though the key matched nothing.
  EXPECT_EQ(r.ID, "");
}

TEST(Decode, NumbersForTheIntegerFieldInPlainFormOnly) {
  // An exponent or a fraction is refused even where the value is whole, so the earlier 9 stays.
  // Only -0 is taken, and it is read as zero.
  for (const char* json : {R"({"notBefore":1e3})", R"({"notBefore":5.0})", R"({"notBefore":-0})"}) {
    update::UserData u;
    u.NotBefore = 9;
    ASSERT_EQ(decode_json(json, u), 0);
    EXPECT_EQ(u.NotBefore, std::string(json).find("-0") != std::string::npos ? 0 : 9) << json;
  }
}

// Past the first few members a map is built in one sweep: keys in order,
// out of order, and again later, where the later value wins.
TEST(Decode, ManyMembersInAndOutOfOrder) {
  // Names are padded to two digits, a00 to a79, so the map's key order matches the numbers.
  auto key = [](int i) { return "a" + std::string(i < 10 ? "0" : "") + std::to_string(i); };
  struct Case {
    const char* name;
    std::vector<int> keys;
  };
  std::vector<int> in_order, reversed, repeated, interleaved;
  for (int i = 0; i < 80; ++i) in_order.push_back(i);
  reversed.assign(in_order.rbegin(), in_order.rend());
  repeated = in_order;
  // The repeats of 5, 79 and 40 fall at positions 80 to 82, so key a05 ends up with v80 rather
  // than v5.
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
      // Assigning into the expected map mirrors the rule that the later value wins.
      expected[key(c.keys[n])] = Json::array({value});
    }
    search::UserData u;
    ASSERT_EQ(decode_json(text + "}}", u), 0) << c.name;
    EXPECT_EQ(*u.ATTRIBUTES, expected) << c.name;
  }
}

// Linear in the number of keys: ten times the keys takes about ten times as
// long (a linear search per key would take a hundred).
TEST(Decode, ManyAttributeNamesInLinearTime) {
  auto record = [](size_t n) {
    std::string text = R"({"id":"u","attributes":{)";
    for (size_t i = 0; i < n; ++i)
      text += (i ? ",\"a" : "\"a") + std::to_string(i * 7919 % n) + R"(":["v"])";
    return text + "}}";
  };
  // Process CPU time, so that other work on the machine does not skew the ratio.
  auto best_time = [](const std::string& text) {
    // The fastest of three rounds is taken for each size, to damp noise.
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
  // The bound of 40 sits between the ratio of 10 that linear time gives and the 100 that a
  // quadratic search would show.
  EXPECT_LT(ratio, 40.0);
}

}  // namespace
}  // namespace tavrin
