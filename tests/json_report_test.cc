/*
 * Tests that json_items picks a user's requested fields and attributes into a JSON object and
 * records which requested names matched, and that json_line writes a one-line JSON report with
 * username, id, items and, when a group list is passed, groups. Both tests start from the record
 * that alice() builds and write through write_json or json_line, comparing exact text.
 */
#include "tavrin-query/json_report.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tavrin::query {
namespace {

// The shared record: fields in SENT slots 0, 1 and 4, and attributes covering a list, a bare
// string, a null and an "Email" key whose value must not appear when the email field is requested.
search::UserData alice() {
  search::UserData user;
  user.ID = "u1";
  user.USERNAME = "alice";
  user.SENT[0] = Json("u1");
  user.SENT[1] = Json("alice");
  user.SENT[4] = Json("alice@example.org");
  user.ATTRIBUTES = JsonMap{{"department", Json::parse(R"(["sales","north"])")},
                            {"Email", Json::parse(R"(["shadowed"])")},
                            {"bare", Json("one")},
                            {"nul", Json(nullptr)},
                            {"groups", Json::parse(R"(["g"])")}};
  return user;
}

// Field names match in any letter case and are reported under the server's lower-case name, while
// attributes match only by exact name, so "Department" stays unmatched. Each variant of a field
// name counts as matched even though only one key is written.
TEST(JsonItems, RequestedNamesToMembers) {
  const struct {
    std::set<std::string> requested;
    std::string items;
    std::set<std::string> matched;
  } cases[] = {
      // A field in any letter case, under the server's name; one the record lacks is left out.
      {{"EMAIL", "email", "firstname", "Id"},
       R"({"email":"alice@example.org","id":"u1"})",
       {"EMAIL", "email", "firstname", "Id"}},
      // An attribute by its exact name, with all its values; a bare value as a list of one.
      {{"department", "Department", "bare"},
       R"({"bare":["one"],"department":["sales","north"]})",
       {"department", "bare"}},
      // "attributes" is never reported; a null attribute matches but has no values to show.
      {{"attributes", "nul", "nothing"}, "{}", {"nul"}},
      {{"groups", "groups_attributes"}, R"({"groups":["g"]})", {"groups"}},
      {{}, "{}", {}},
  };
  // alice() is rebuilt and matched and written start empty for each case, so no case sees
  // another's results.
  for (const auto& c : cases) {
    std::set<std::string> matched;
    std::string written;
    // In the expected texts the keys come in byte order ("bare" before "department", "email"
    // before "id"), whatever order they were requested in.
    write_json(json_items(alice(), c.requested, &matched), written);
    EXPECT_EQ(written, c.items);
    EXPECT_EQ(matched, c.matched);
  }
}

// The line always begins with username, id and items, and it ends with a line feed.
TEST(JsonLine, KeysInTheirFixedOrder) {
  search::UserData user = alice();
  user.USERNAME = "al\x7f";
  Json items = json_items(user, {"department"});
  EXPECT_EQ(json_line(user, items, nullptr, false),
            "{\"username\":\"al\\u007f\",\"id\":\"u1\",\"items\":{\"department\":[\"sales\","
            "\"north\"]}}\n");
  // Both groups share a name, and the output keeps vector order (g2 before g1) rather than sorting
  // by id or path.
  std::vector<UsersGroup> groups(2);
  groups[0].GROUP_ID = "g2";
  groups[0].GROUP_NAME = "staff";
  groups[0].GROUP_PATH = "/staff";
  groups[0].GROUP_ATTRIBUTES = JsonMap{{"z", Json::parse(R"(["1"])")}, {"a", Json::parse("[]")}};
  groups[1].GROUP_ID = "g1";
  groups[1].GROUP_NAME = "staff";
  groups[1].GROUP_PATH = "/eng/staff";
  EXPECT_EQ(json_line(user, Json::object(), &groups, false),
            "{\"username\":\"al\\u007f\",\"id\":\"u1\",\"items\":{},\"groups\":["
            "{\"id\":\"g2\",\"name\":\"staff\",\"path\":\"/staff\"},"
            "{\"id\":\"g1\",\"name\":\"staff\",\"path\":\"/eng/staff\"}]}\n");
  // With the last argument true, each group gains "attributes" with its keys sorted ("a" before
  // "z"), and a group with none shows {}.
  EXPECT_EQ(json_line(user, Json::object(), &groups, true),
            "{\"username\":\"al\\u007f\",\"id\":\"u1\",\"items\":{},\"groups\":["
            "{\"id\":\"g2\",\"name\":\"staff\",\"path\":\"/"
            "staff\",\"attributes\":{\"a\":[],\"z\":[\"1\"]}},"
            "{\"id\":\"g1\",\"name\":\"staff\",\"path\":\"/eng/staff\",\"attributes\":{}}]}\n");
  // An empty vector still writes "groups":[], whereas passing nullptr leaves the key out.
  std::vector<UsersGroup> none;
  EXPECT_EQ(json_line(user, Json::object(), &none, true),
            "{\"username\":\"al\\u007f\",\"id\":\"u1\",\"items\":{},\"groups\":[]}\n");
}

}  // namespace
}  // namespace tavrin::query
