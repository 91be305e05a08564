/*
 * Tests the query side. FetchUserAttributes takes each requested name, matches built-in fields
 * without regard to case and attributes by exact name, and stores one upper-cased key with the
 * first value, or nullopt when that value is null. It returns the id of the last user given.
 * FetchUsersGroups and FetchGroupsAttributes add keys naming each group's id and each group
 * attribute's values.
 */
#include "tavrin-query/user_service.h"

#include "test_helpers.h"

namespace tavrin::query {
namespace {

search::UserData user_from(const char* json) {
  search::UserData u;
  decode_json(json, u);
  return u;
}

const char kAlice[] = R"({"id":"id-a","username":"alice","firstName":"Alice","lastName":"",
  "email":"a@x","attributes":{"department":["sales","support"],"Email":["shadow"],
  "groups":["attr-groups"],"empty":[],"plain":"text","nulls":[null],"num":[7]}})";

TEST(FetchUserAttributes, RequestedNamesToKeys) {
  struct Case {
    std::set<std::string> requested;
    Results expected;
  };
  // "Email" and "EMAIL" both resolve to the email field, never to the attribute named Email.
  // Attributes need the exact name, "attributes" is not a key, and "groups" reads the attribute of
  // that name. An empty list, a plain text or a missing attribute adds nothing, and a number gives
  // its text.
  const Case cases[] = {
      {{"email"}, {{"EMAIL", "a@x"}}},
      {{"Email", "EMAIL"}, {{"EMAIL", "a@x"}}},
      {{"lastname", "id", "username", "firstName"},
       {{"LASTNAME", ""}, {"ID", "id-a"}, {"USERNAME", "alice"}, {"FIRSTNAME", "Alice"}}},
      {{"department"}, {{"DEPARTMENT", "sales"}}},
      {{"Department"}, {}},
      {{"attributes", "Attributes"}, {}},
      {{"groups", "groups_attributes"}, {{"GROUPS", "attr-groups"}}},
      {{"empty", "plain", "missing"}, {}},
      // Present but null: the block shows without a line for it.
      {{"nulls"}, {{"NULLS", std::nullopt}}},
      {{"num"}, {{"NUM", "7"}}},
  };
  search::UserData alice = user_from(kAlice);
  for (const Case& c : cases) {
    Results results;
    EXPECT_EQ(FetchUserAttributes({alice}, c.requested, results), "id-a");
    EXPECT_EQ(results, c.expected) << *c.requested.begin();
  }
}

TEST(FetchUserAttributes, IdOfTheLastUserAndNoneWithoutRequests) {
  std::vector<search::UserData> users = {user_from(kAlice),
                                         user_from(R"({"id":"id-b","email":"b@x"})")};
  Results results;
  // Values from the later user replace earlier ones; department still comes from alice because the
  // second user has none. The returned id is the last user's.
  EXPECT_EQ(FetchUserAttributes(users, {"email", "department"}, results), "id-b");
  EXPECT_EQ(results, (Results{{"EMAIL", "b@x"}, {"DEPARTMENT", "sales"}}));
  Results none;
  // With nothing requested, or with a last user that has no id, the returned id is empty.
  EXPECT_EQ(FetchUserAttributes(users, {}, none), "");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(FetchUserAttributes({user_from("{}")}, {"department"}, none), "");
}

TEST(FetchGroups, KeysOfGroupsAndGroupAttributes) {
  Results results;
  std::vector<UsersGroup> groups;
  decode_json(R"([{"id":"g1","name":"staff"},{"id":"g2","name":"staff"},{"id":"g3","name":"ops"}])",
              groups);
  FetchUsersGroups(groups, results);
  GroupsAttr staff, bare;
  decode_json(R"({"name":"staff","attributes":{"colour":["red","blue"],"floor":["2"]}})", staff);
  decode_json(R"({"name":"bare"})", bare);
  FetchGroupsAttributes(staff, results);
  FetchGroupsAttributes(bare, results);
  // Two groups named staff share one key, and the later id, g2, wins. Attribute values are joined
  // with spaces inside brackets, and a group with no attributes adds no key.
  EXPECT_EQ(results, (Results{{"groups:staff,id", "g2"},
                              {"groups:ops,id", "g3"},
                              {"group_attributes:staff,attribute:colour", "[red blue]"},
                              {"group_attributes:staff,attribute:floor", "[2]"}}));
}

}  // namespace
}  // namespace tavrin::query
