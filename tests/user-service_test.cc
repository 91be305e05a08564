/*
 * Tests how the merge turns an input record into an update. fill_struct merges the input into the
 * first fetched record only. get_id takes that record's id. changes_of records what the input
 * sets, and changed_part and planned_changes use it to list old and new values before the update
 * is sent. After the update, unstored_values reads the server's stored record back and names each
 * change the server did not keep, while unstored_reason and view_policy_stores explain attributes
 * the realm's profile would drop. update_summary names the changed fields and attributes without
 * their values.
 */
#include "tavrin-merge/user-service.h"

#include <initializer_list>

#include "fetched_user.h"
#include "test_helpers.h"

namespace tavrin::merge {
namespace {

using testing::Captured;
using testing::encoded;
using testing::input;
using testing::kFetched;
using testing::record;

// Each case merges into a copy of kFetched. A text attribute stays text in the map, and a list
// stays a list. Numbers, flags, nested lists and objects become their text, with nested lists
// printed space-separated in brackets and null printed as nothing. A list of scalars becomes a
// list of texts written as given, for example 4.50 and 1e3. Empty names are skipped, and input
// keys match in any letter case.
TEST(FillStruct, MergesIntoTheFirstRecord) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected_attributes;  // JSON of the merged attributes, or null
    const char *first, *last, *email, *username;
  };
  const Case cases[] = {
      {"text replaces list", R"({"attributes":{"department":"research"}})",
       R"({"department":"research","floor":["3"]})", "Alice", "Liddell", "alice@example.org",
       "alice"},
      {"list stays a list", R"({"attributes":{"department":["a","b"],"new":["x"]}})",
       R"({"department":["a","b"],"floor":["3"],"new":["x"]})", "Alice", "Liddell",
       "alice@example.org", "alice"},
      {"other kinds as text",
       R"({"attributes":{"n":7,"nested":[["a"],"b"],"flag":true,"m":[{"k":1}],"z":[null,"a"]}})",
       R"({"department":["sales","support"],"flag":"true","floor":["3"],"m":"[{\"k\":1}]","n":"7",)"
       R"("nested":"[[a] b]","z":"[ a]"})",
       "Alice", "Liddell", "alice@example.org", "alice"},
      {"list of scalars as a list of texts",
       R"({"attributes":{"floor":[3,4.50],"flags":[true,"x",1e3],"none":[]}})",
       R"({"department":["sales","support"],"flags":["true","x","1e3"],"floor":["3","4.50"],"none":[]})",
       "Alice", "Liddell", "alice@example.org", "alice"},
      {"names only when not empty",
       R"({"firstName":"","lastName":"L2","email":"new@x","username":""})",
       R"({"department":["sales","support"],"floor":["3"]})", "Alice", "L2", "new@x", "alice"},
      {"keys in any case", R"({"FirstName":"Al","USERNAME":"alice2"})",
       R"({"department":["sales","support"],"floor":["3"]})", "Al", "Liddell", "alice@example.org",
       "alice2"},
  };
  for (const Case& c : cases) {
    // The second record checks that only the first one is merged into; its firstName must stay
    // "B".
    std::vector<update::UserData> users = {record(kFetched),
                                           record(R"({"id":"u2","firstName":"B"})")};
    fill_struct(users, record(c.input));
    const update::UserData& u = users[0];
    EXPECT_EQ(Json(*u.ATTRIBUTES), Json::parse(c.expected_attributes)) << c.name;
    EXPECT_EQ(u.FirstName, c.first) << c.name;
    EXPECT_EQ(u.LastName, c.last) << c.name;
    EXPECT_EQ(u.Email, c.email) << c.name;
    EXPECT_EQ(u.Username, c.username) << c.name;
    EXPECT_EQ(u.ID, "u1") << c.name;
    EXPECT_EQ(users[1].FirstName, "B") << c.name;
  }
}

TEST(FillStruct, IgnoredInputFieldsAndNoOpInputs) {
  // An empty object, text that is not JSON, and an input holding only fields the merge ignores
  // (id, enabled, access, emailVerified, requiredActions and an empty attributes map) must each
  // leave the record's encoding unchanged.
  for (const char* text : {"{}", "not json", R"({"id":"evil","enabled":false,"access":{"x":1},
        "emailVerified":false,"requiredActions":["X"],"attributes":{}})"}) {
    std::vector<update::UserData> users = {record(kFetched)};
    fill_struct(users, input(text));
    EXPECT_EQ(encoded(users[0]), encoded(record(kFetched))) << text;
  }
  // With no fetched record there is nothing to merge into, and the list stays empty.
  std::vector<update::UserData> none;
  fill_struct(none, record(R"({"firstName":"x"})"));
  EXPECT_TRUE(none.empty());
}

// Keys the input does not set stay as the fetched record had them: absent ones go back as null.
TEST(FillStruct, KeysTheInputDoesNotSetStayAbsent) {
  // The searched substrings also pin the encoder's key order: username before enabled, and
  // firstName, lastName, email in a row.
  std::vector<update::UserData> users = {record(R"({"id":"u1"})")};
  fill_struct(users, record(R"({"firstName":"F","email":"e@x","attributes":{"a":"b"}})"));
  std::string body = encoded(users[0]);
  EXPECT_NE(body.find(R"("username":null,"enabled":null)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("firstName":"F","lastName":null,"email":"e@x")"), std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("attributes":{"a":"b"})"), std::string::npos) << body;
}

// A fetched record whose attributes were absent gains the map from the input instead of dropping
// it.
TEST(FillStruct, UserWithoutAttributesGetsTheMap) {
  std::vector<update::UserData> users = {record(R"({"id":"u3","username":"bob"})")};
  fill_struct(users, record(R"({"attributes":{"team":"blue"}})"));
  ASSERT_TRUE(users[0].ATTRIBUTES.has_value());
  EXPECT_EQ(Json(*users[0].ATTRIBUTES), Json::parse(R"({"team":"blue"})"));
}

TEST(GetId, FirstRecordsOwnId) {
  // Starting from "stale" shows that a failed lookup clears the id.
  std::string id = "stale";
  std::string err;
  {
    Captured io;
    // An empty list returns -1 with the message "UserData is empty"; a first record without an id
    // also returns -1, with its own message. Otherwise the first record's id wins, never the
    // second's.
    EXPECT_EQ(get_id({}, id, err), -1);
    EXPECT_EQ(id, "");
    EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{"UserData is empty"});
  }
  {
    Captured io;
    EXPECT_EQ(get_id({record("{}")}, id, err), -1);
    EXPECT_EQ(testing::messages(io.err()),
              std::vector<std::string>{"Error: the user record has no ID"});
  }
  EXPECT_EQ(get_id({record(R"({"id":"a"})"), record(R"({"id":"b"})")}, id, err), 0);
  EXPECT_EQ(id, "a");
}

// Suffixes of the unstored messages: attribute failures get kUnmanaged, and named fields such as
// email or firstName get kReadOnly.
const std::string kUnmanaged =
    "; undeclared attributes need the realm's unmanaged attribute policy";
const std::string kReadOnly = "; the realm's user profile may not let administrators edit it";

// One read-back check: the input merged into kFetched, the JSON the server returned, and the
// messages expected in order.
struct UnstoredCase {
  const char* name;
  const char* input;
  const char* stored;
  std::vector<std::string> lines;
};

// Merges each input into the fetched record and reads the stored record back
// as the update's check reads it: the lines name what the server did not keep.
void expect_unstored(std::initializer_list<UnstoredCase> cases) {
  for (const UnstoredCase& c : cases) {
    std::vector<update::UserData> users = {record(kFetched)};
    update::UserData input = record(c.input);
    // changes_of must read the input before std::move hands it to fill_struct.
    Changes changes = changes_of(input);
    fill_struct(users, std::move(input));
    // The stored-attribute collector is built from the changes and the merged record, and its
    // address is set on the checked user before decoding, so the read-back attributes are decoded
    // through it; it must outlive stored.
    StoredAttributes attributes(changes, users[0]);
    update::CheckedUser stored;
    stored.attributes = &attributes;
    ASSERT_EQ(decode_json(c.stored, stored), 0) << c.name;
    EXPECT_EQ(unstored_values(changes, users[0], stored.user, attributes), c.lines) << c.name;
  }
}

// The user's names as the server compares them: user name and e-mail lowered as it lowers them.
TEST(UnstoredValues, Names) {
  // Username and email are accepted when the read-back value is the sent one lowered, beyond ASCII
  // too, but a sharp s read back as "ss" is an error. firstName must match exactly, and empty
  // input names are not checked at all.
  expect_unstored({
      {"user name and e-mail in lower case",
       R"({"username":"Alice2","email":"New@Example.ORG"})",
       R"({"username":"alice2","email":"new@example.org"})",
       {}},
      {"e-mail lowered beyond ASCII",
       R"({"email":"\u00c9lise@Example.org"})",
       R"({"email":"\u00e9lise@example.org"})",
       {}},
      {"a sharp s is not two s",
       R"({"email":"Stra\u00dfe@x.org"})",
       R"({"email":"strasse@x.org"})",
       {"Error: the server did not store email" + kReadOnly}},
      {"first name not in lower case",
       R"({"firstName":"Al"})",
       R"({"firstName":"al"})",
       {"Error: the server did not store firstName" + kReadOnly}},
      {"empty input names are not checked",
       R"({"firstName":"","email":""})",
       R"({"firstName":"other"})",
       {}},
  });
}

// Attributes as the server keeps them: lists of texts, empty values dropped, the later of two.
TEST(UnstoredValues, Attributes) {
  // Attributes are compared as lists of texts with empty values removed from the sent side, so ""
  // and [] expect nothing stored and a 7 expects ["7"]. Fields are reported before attributes. For
  // a duplicated key, or a second attributes object, the later value counts and null means none,
  // which is why b and d fail but a and c pass. A read-back plain text where a list is expected
  // fails, even for an input that was empty.
  expect_unstored({
      {"all stored",
       R"({"firstName":"Al","attributes":{"department":"research","p":["1","2"]}})",
       R"({"firstName":"Al","attributes":{"department":["research"],"p":["1","2"],"floor":["3"]}})",
       {}},
      {"attribute dropped",
       R"({"attributes":{"undeclared":"x","department":"d"}})",
       R"({"attributes":{"department":["d"]}})",
       {"Error: the server did not store attribute undeclared" + kUnmanaged}},
      {"no attributes read back",
       R"({"lastName":"L","attributes":{"a":["x"]}})",
       R"({})",
       {"Error: the server did not store lastName" + kReadOnly,
        "Error: the server did not store attribute a" + kUnmanaged}},
      {"a list only partly stored",
       R"({"attributes":{"a":["x","y"]}})",
       R"({"attributes":{"a":["x"]}})",
       {"Error: the server did not store attribute a" + kUnmanaged}},
      {"empty values are not kept",
       R"({"attributes":{"a":"","b":["x",""],"c":[]}})",
       R"({"attributes":{"b":["x"]}})",
       {}},
      {"other kinds as their text",
       R"({"attributes":{"n":7}})",
       R"({"attributes":{"n":["7"]}})",
       {}},
      {"of two the later counts, null as none",
       R"({"attributes":{"a":"x","b":"y","c":"","d":"z"}})",
       R"({"attributes":{"a":["other"],"a":["x"],"b":["y"],"b":null,"c":["w"],"c":null,)"
       R"("d":["z"]},"attributes":{"d":[]}})",
       {"Error: the server did not store attribute b" + kUnmanaged,
        "Error: the server did not store attribute d" + kUnmanaged}},
      {"other kinds read back",
       R"({"attributes":{"a":"x","b":""}})",
       R"({"attributes":{"a":"x","b":"y"}})",
       {"Error: the server did not store attribute a" + kUnmanaged,
        "Error: the server did not store attribute b" + kUnmanaged}},
  });
}

// before holds the fetched values of only the changed keys, taken before the merge;
// planned_changes then compares it with the merged record. Lines read "key: old -> new", with
// attributes under "attributes." and "(none)" for an absent value. A 3 matching the fetched ["3"]
// is no change, and an empty value drops out of a list. Case-only changes to username and email
// are not changes, while one to lastName is. Removing an attribute the record never had gives no
// line, and a fetched text "b" differs from ["b"].
TEST(PlannedChanges, WhatTheServerWouldStoreDecidesAChange) {
  struct Case {
    const char* name;
    const char* fetched;
    const char* input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"names and attributes",
       kFetched,
       R"({"firstName":"Al","attributes":{"department":"research","floor":3,"new":["a",""]}})",
       {R"(firstName: "Alice" -> "Al")",
        R"(attributes.department: ["sales","support"] -> ["research"])",
        R"(attributes.new: (none) -> ["a"])"}},
      {"letter case the server lowers",
       kFetched,
       R"({"username":"ALICE","email":"Alice@Example.org"})",
       {}},
      {"letter case the server lowers beyond ASCII",
       R"({"id":"u1","username":"\u00e9lise","email":"\u00e9lise@example.org"})",
       R"({"username":"\u00c9LISE","email":"\u00c9lise@Example.org"})",
       {}},
      {"letter case of other fields",
       kFetched,
       R"({"lastName":"liddell"})",
       {R"(lastName: "Liddell" -> "liddell")"}},
      {"removal",
       kFetched,
       R"({"attributes":{"floor":"","gone":[]}})",
       {R"(attributes.floor: ["3"] -> (none))"}},
      {"fields the record lacks",
       R"({"id":"u1"})",
       R"({"email":"e@x","attributes":{"a":"b"}})",
       {R"(email: (none) -> "e@x")", R"(attributes.a: (none) -> ["b"])"}},
      {"an odd fetched value",
       R"({"id":"u1","attributes":{"a":"b"}})",
       R"({"attributes":{"a":"b"}})",
       {R"(attributes.a: "b" -> ["b"])"}},
  };
  for (const Case& c : cases) {
    std::vector<update::UserData> users = {record(c.fetched)};
    update::UserData input = record(c.input);
    Changes changes = changes_of(input);
    update::UserData before = changed_part(changes, users[0]);
    // The snapshot also takes the fetched record's Held, so keys the record lacked show as
    // "(none)".
    before.Held = users[0].Held;
    fill_struct(users, std::move(input));
    std::vector<std::string> lines;
    for (const PlannedChange& change : planned_changes(changes, before, users[0])) {
      lines.push_back(plan_line(change, ""));
    }
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

// A declared attribute has no reason. An undeclared one gets the "off" reason when the policy is
// empty, and under ADMIN_VIEW gets the view reason unless view_stores says that server version
// stores it. ADMIN_EDIT and ENABLED give no reason.
TEST(PlannedChanges, TheProfileAndTheServerVersionTellWhatIsNotStored) {
  UserProfile profile;
  profile.declared = {"department"};
  const std::string off = "undeclared, the realm's unmanaged attribute policy is off";
  const std::string view =
      "undeclared, the realm's unmanaged attribute policy lets administrators only view them";
  struct Case {
    const char* policy;
    const char* attribute;
    bool view_stores;
    std::string why;
  };
  const Case cases[] = {{"", "department", false, ""},        {"", "badge", false, off},
                        {"ADMIN_VIEW", "badge", false, view}, {"ADMIN_VIEW", "badge", true, ""},
                        {"ADMIN_EDIT", "badge", false, ""},   {"ENABLED", "badge", false, ""}};
  for (const Case& c : cases) {
    profile.unmanaged_policy = c.policy;
    EXPECT_EQ(unstored_reason(profile, c.attribute, c.view_stores), c.why)
        << c.policy << c.attribute;
  }
  // plan_line appends the reason after two spaces, inside "(not stored: ...)".
  EXPECT_EQ(plan_line({"attributes.badge", "(none)", R"(["B-7"])", "badge"}, off),
            R"(attributes.badge: (none) -> ["B-7"]  (not stored: )" + off + ")");
  // Versions 24.0.5, 22.0.1 and 9.0 count as storing under the view policy; 25 and later, an empty
  // version, a version with a leading letter and an overlong major number do not.
  for (const char* version : {"24.0.5", "22.0.1", "9.0"})
    EXPECT_TRUE(view_policy_stores(version)) << version;
  for (const char* version : {"25.0.0", "26.7.3", "", "x24", "9999999.1"}) {
    EXPECT_FALSE(view_policy_stores(version)) << version;
  }
}

// An empty lastName is not a change and is left out. Fields keep their order while attributes come
// sorted, so dept precedes phone, and each empty group reads "none".
TEST(UpdateSummary, FieldsAndAttributeNamesWithoutValues) {
  EXPECT_EQ(update_summary(changes_of(record(R"({"firstName":"A","lastName":"","email":"e@x",)"
                                             R"("attributes":{"phone":["1"],"dept":"x"}})"))),
            "fields firstName, email; attributes dept, phone");
  EXPECT_EQ(update_summary(changes_of(record("{}"))), "fields none; attributes none");
}

}  // namespace
}  // namespace tavrin::merge
