#include "tavrinClient/json_decode.h"

#include "tavrinClient/records.h"
#include "test_helpers.h"

namespace tavrin {
namespace {

TEST(Decode, ExactKeyElseAnyCase) {
  search::UserData u;
  decode_json(R"({"ID":"i","UserName":"u","firstname":"f","lastName":"l","EMAIL":"e","Attributes":{"a":["1"]}})",
              u);
  EXPECT_EQ(u.ID, "i");
  EXPECT_EQ(u.USERNAME, "u");
  EXPECT_EQ(u.FIRSTNAME, "f");
  EXPECT_EQ(u.LASTNAME, "l");
  EXPECT_EQ(u.EMAIL, "e");
  ASSERT_TRUE(u.ATTRIBUTES.has_value());
  EXPECT_EQ(u.ATTRIBUTES->at("a"), Json::array({"1"}));
}

TEST(Decode, LaterKeyForTheSameFieldWins) {
  search::UserData u;
  decode_json(R"({"email":"first","EMAIL":"second"})", u);
  EXPECT_EQ(u.EMAIL, "second");
}

TEST(Decode, WrongKindsAndNullLeaveFieldsAndGoOn) {
  update::UserData u;
  u.FirstName = "kept";
  decode_json(R"({"id":"x","createdTimestamp":1718000000000,"firstName":null,"lastName":7,
                  "enabled":"yes","totp":true,"notBefore":1.5,"requiredActions":["A",3,null],
                  "disableableCredentialTypes":"otp","access":[1],"attributes":{"k":"v"},
                  "userProfileMetadata":{"x":1},"email":"e"})",
              u);
  EXPECT_EQ(u.ID, "x");
  EXPECT_EQ(u.CreatedTimestamp, "");
  EXPECT_EQ(u.FirstName, "kept");
  EXPECT_EQ(u.LastName, "");
  EXPECT_FALSE(u.Enabled);
  EXPECT_TRUE(u.Totp);
  EXPECT_EQ(u.NotBefore, 0);
  EXPECT_EQ(u.RequiredActions, (TextList{"A", "", ""}));
  EXPECT_FALSE(u.DisableableCredentialTypes.has_value());
  EXPECT_FALSE(u.Access.has_value());
  EXPECT_EQ(u.ATTRIBUTES->at("k"), "v");
  EXPECT_EQ(u.Email, "e");
}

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

TEST(Decode, ListsOfRecords) {
  std::vector<search::UserData> users;
  decode_json(R"([{"id":"a"},5,null,{"id":"b"}])", users);
  ASSERT_EQ(users.size(), 4u);
  EXPECT_EQ(users[0].ID, "a");
  EXPECT_EQ(users[1].ID, "");
  EXPECT_EQ(users[3].ID, "b");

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

TEST(ValueAsText, Kinds) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},     {R"(["blue","green"])", "[blue green]"},
      {R"(["x"])", "[x]"},         {"[]", "[]"},
      {R"([["a","b"],"c"])", "[[a b] c]"},
      {"12", "12"},                {"1.5", "1.5"},
      {"true", "true"},            {"null", ""},
      {R"({"b":1,"a":[2]})", R"({"a":[2],"b":1})"},
      {R"([null,1,"x"])", "[ 1 x]"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_as_text(Json::parse(c.json)), c.text) << c.json;
}

}  // namespace
}  // namespace tavrin
