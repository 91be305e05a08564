#include "tavrinClient/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

// Whether a lookup keeps the user's one record, for each form of "enabled":
// the search tool sets aside only false, the update tool anything present but true.
TEST(Records, EnabledDecidesWhichRecordALookupKeeps) {
  struct Case {
    const char* enabled;
    bool search_keeps;
    bool update_keeps;
  };
  const Case cases[] = {
      {"", true, true},
      {R"(,"enabled":true)", true, true},
      {R"(,"enabled":false)", false, false},
      {R"(,"enabled":null)", true, false},
      {R"(,"enabled":"true")", true, false},
      {R"(,"enabled":1)", true, false},
  };
  const std::string alice = "alice";
  for (const Case& c : cases) {
    std::string text = std::string(R"([{"username":"alice","id":"1")") + c.enabled + "}]";
    SCOPED_TRACE(text);
    search::UserList found;
    found.username = &alice;
    ASSERT_EQ(decode_json(text, found), 0);
    EXPECT_EQ(found.users.size(), c.search_keeps ? 1u : 0u);
    EXPECT_EQ(found.set_aside.size(), c.search_keeps ? 0u : 1u);
    update::UserList one;
    one.username = &alice;
    ASSERT_EQ(decode_json(text, one), 0);
    EXPECT_EQ(one.users.size(), c.update_keeps ? 1u : 0u);
    EXPECT_EQ(one.set_aside,
              c.update_keeps ? std::vector<SetAside>{} : std::vector<SetAside>{SetAside::Disabled});
  }
}

// A key present, even as null or of the wrong kind, is held: only an absent
// one is written back as null.
TEST(Records, HeldKeysAreTheScalarKeysTheMapHolds) {
  using update::HeldKeys;
  update::UserData all;
  ASSERT_EQ(decode_json("{}", all), 0);
  for (auto key : {&HeldKeys::username, &HeldKeys::firstName, &HeldKeys::lastName, &HeldKeys::email,
                   &HeldKeys::enabled}) {
    EXPECT_TRUE(all.lacks(key));
  }
  update::UserData some;
  ASSERT_EQ(decode_json(R"({"username":null,"firstName":5,"LASTNAME":"L","attributes":{}})", some),
            0);
  EXPECT_FALSE(some.lacks(&HeldKeys::username));
  EXPECT_FALSE(some.lacks(&HeldKeys::firstName));
  EXPECT_FALSE(some.lacks(&HeldKeys::lastName));
  EXPECT_TRUE(some.lacks(&HeldKeys::email));
  EXPECT_TRUE(some.lacks(&HeldKeys::notBefore));
  EXPECT_EQ(some.LastName, "L");
  // Lists and maps are null when absent already and have no key to hold.
  update::UserData bare;
  ASSERT_EQ(decode_json(R"({"id":"1","createdTimestamp":"0","username":"u","enabled":true,)"
                        R"("totp":false,"emailVerified":false,"firstName":"","lastName":"",)"
                        R"("email":"","federationLink":"","notBefore":0})",
                        bare),
            0);
  for (auto key :
       {&HeldKeys::id, &HeldKeys::createdTimestamp, &HeldKeys::username, &HeldKeys::enabled,
        &HeldKeys::totp, &HeldKeys::emailVerified, &HeldKeys::firstName, &HeldKeys::lastName,
        &HeldKeys::email, &HeldKeys::federationLink, &HeldKeys::notBefore}) {
    EXPECT_FALSE(bare.lacks(key));
  }
  // A record not decoded from a map lacks nothing.
  update::UserData made;
  EXPECT_FALSE(made.lacks(&HeldKeys::enabled));
}

TEST(Records, MergeInputTakesItsFiveFieldsInAnyCaseAndNamesTheRest) {
  update::MergeInput input;
  ASSERT_EQ(decode_json(R"({"USERNAME":"u","id":"x","FirstName":"F","enabled":false,)"
                        R"("Attributes":{"a":["1"]},"email":"e","extra":{"n":[1]},"lastname":"L"})",
                        input),
            0);
  EXPECT_EQ(input.user.Username, "u");
  EXPECT_EQ(input.user.FirstName, "F");
  EXPECT_EQ(input.user.LastName, "L");
  EXPECT_EQ(input.user.Email, "e");
  ASSERT_TRUE(input.user.ATTRIBUTES.has_value());
  EXPECT_EQ(input.user.ATTRIBUTES->size(), 1u);
  // Fields the merge does not take stay as a fresh record has them.
  EXPECT_EQ(input.user.ID, "");
  EXPECT_FALSE(input.user.Enabled);
  EXPECT_EQ(input.unused_keys, (std::vector<std::string>{"id", "enabled", "extra"}));
}

// The profile and the server info as the server answers them: only the
// declared names, the policy and the version are kept.
TEST(Records, ProfileAndServerVersion) {
  UserProfile profile;
  ASSERT_EQ(decode_json(R"({"attributes":[{"name":"username","permissions":{"edit":["admin"]}},
      {"displayName":"no name"},7,{"name":"department","multivalued":true}],"groups":[{"name":"user-metadata"}],
      "unmanagedAttributePolicy":"ADMIN_VIEW"})",
                        profile),
            0);
  EXPECT_EQ(profile.declared, (std::set<std::string>{"department", "username"}));
  EXPECT_EQ(profile.unmanaged_policy, "ADMIN_VIEW");
  UserProfile off;
  ASSERT_EQ(decode_json(R"({"attributes":[],"unmanagedAttributePolicy":null})", off), 0);
  EXPECT_EQ(off.unmanaged_policy, "");
  ServerVersion server;
  ASSERT_EQ(decode_json(R"({"systemInfo":{"version":"26.7.3","uptime":"1"},"themes":{"login":[]}})",
                        server),
            0);
  EXPECT_EQ(server.version, "26.7.3");
  ServerVersion silent;
  ASSERT_EQ(decode_json(R"({"memoryInfo":{}})", silent), 0);
  EXPECT_EQ(silent.version, "");
}

// Asked for the fields as sent, a lookup keeps each value whatever its kind,
// and the texts among them still fill the fields it judges records by.
TEST(Records, FieldsAsSent) {
  const std::string name = "alice";
  const std::string text =
      R"([{"id":"1","USERNAME":"Alice","firstName":42,"lastName":null,"attributes":{"a":["x"]}}])";
  search::UserList found;
  found.username = &name;
  found.sent = true;
  ASSERT_EQ(decode_json(text, found), 0);
  ASSERT_EQ(found.users.size(), 1u);
  const search::UserData& user = found.users.front();
  EXPECT_EQ(user.ID, "1");
  EXPECT_EQ(user.USERNAME, "Alice");
  EXPECT_EQ(user.FIRSTNAME, "");
  EXPECT_EQ(user.SENT[0], Json("1"));
  EXPECT_EQ(user.SENT[1], Json("Alice"));
  EXPECT_EQ(user.SENT[2], Json::number("42"));
  EXPECT_EQ(user.SENT[3], Json(nullptr));
  EXPECT_FALSE(user.SENT[4].has_value());
  ASSERT_TRUE(user.ATTRIBUTES.has_value());
  EXPECT_EQ(user.ATTRIBUTES->at("a"), Json::array({Json("x")}));
  search::UserList plain;
  plain.username = &name;
  ASSERT_EQ(decode_json(text, plain), 0);
  ASSERT_EQ(plain.users.size(), 1u);
  EXPECT_FALSE(plain.users.front().SENT[0].has_value());
}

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
  UsersGroup g;
  decode_json(R"({"id":"g","name":"n","attributes":{"x":["1","2"]},"realmRoles":["r"]})", g);
  EXPECT_EQ(g.GROUP_ATTRIBUTES->at("x"), Json::array({"1", "2"}));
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

}  // namespace
}  // namespace tavrin
