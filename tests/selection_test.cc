/*
 * Checks how users are selected and trimmed for a report. parse_where turns "key=value" into a
 * condition on a profile field or an attribute, and where_matches checks a decoded record against
 * it. split_group_path, attribute_query and the page URL builders produce the server requests,
 * encoding each value. wanted_of, chosen_part and unpacked reduce a record to what the report
 * reads. The cause builders word the messages shown when nothing is found.
 */
#include "tavrinClient/selection.h"

#include "tavrin-query/json_report.h"
#include "tavrin-query/user_service.h"
#include "test_helpers.h"

namespace tavrin {
namespace {

TEST(ParseWhere, FieldsInAnyLetterCaseElseAttributes) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
    const char* field;
  };
  // The split is at the first '=', so a value may hold more. Only email, firstName, lastName and
  // username, in any letter case, become fields; every other key, id and enabled included, is an
  // attribute.
  const Case cases[] = {
      {"email=a@x", "email", "a@x", "email"},
      {"EMAIL=a@x", "EMAIL", "a@x", "email"},
      {"firstname=Ann", "firstname", "Ann", "firstName"},
      {"LastName=O'Neil", "LastName", "O'Neil", "lastName"},
      {"userName=bob", "userName", "bob", "username"},
      {"department=sales=north", "department", "sales=north", ""},
      {"id=x", "id", "x", ""},
      {"e-mail=x", "e-mail", "x", ""},
      // A field only an option sets is an attribute to a condition.
      {"enabled=true", "enabled", "true", ""},
      {"requiredActions=X", "requiredActions", "X", ""},
  };
  for (const Case& c : cases) {
    Where where;
    std::string err;
    ASSERT_EQ(parse_where(c.text, where, err), 0) << c.text;
    EXPECT_EQ(where.key, c.key);
    EXPECT_EQ(where.value, c.value);
    EXPECT_EQ(where.field, c.field) << c.text;
  }
  // A missing '=' or an empty key or value is refused with a cause.
  for (const char* bad : {"department", "=sales", "department=", "="}) {
    Where where;
    std::string err;
    EXPECT_EQ(parse_where(bad, where, err), -1) << bad;
    EXPECT_NE(err, "") << bad;
  }
}

TEST(SplitGroupPath, SlashesAroundAreOptionalInnerOnesSeparate) {
  struct Case {
    const char* path;
    std::vector<std::string> segments;
  };
  // One leading or trailing slash is dropped. Empty, "." and ".." segments are refused, while
  // spaces, '?', '#' and "..." stay inside a segment.
  const Case cases[] = {
      {"staff", {"staff"}},
      {"/staff", {"staff"}},
      {"/staff/dev/", {"staff", "dev"}},
      {"staff/a b?c#d", {"staff", "a b?c#d"}},
      {"/x.y/...", {"x.y", "..."}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> segments;
    std::string err;
    ASSERT_EQ(split_group_path(c.path, segments, err), 0) << c.path;
    EXPECT_EQ(segments, c.segments);
  }
  for (const char* bad : {"", "/", "//", "/a//b", "./a", "/a/..", "a/../b"}) {
    std::vector<std::string> segments;
    std::string err;
    EXPECT_EQ(split_group_path(bad, segments, err), -1) << bad;
    EXPECT_NE(err, "") << bad;
  }
}

TEST(AttributeQuery, QuotesOnlyWhatTheServerWouldTakeApart) {
  // Quotes are added only when the key holds a colon or either side holds whitespace, a tab
  // included. Inside them quotes and backslashes are escaped, while an unquoted value keeps its
  // colons and backslashes as they are.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"department", "sales"}, "department:sales"},
      {{"odd", "a:b"}, "odd:a:b"},
      {{"dir", "C:\\x"}, "dir:C:\\x"},
      {{"team", "big sales"}, "team:\"big sales\""},
      {{"say", "he said \"hi\""}, "say:\"he said \\\"hi\\\"\""},
      {{"say", "a\\ b"}, "say:\"a\\\\ b\""},
      {{"k:c", "v"}, "\"k:c\":v"},
      {{"a b", "v\tw"}, "\"a b\":\"v\tw\""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(attribute_query(in.first, in.second), out) << in.first << " " << in.second;
  }
}

TEST(SelectionUrls, EveryValueEncoded) {
  Where field;
  std::string err;
  // "Email" becomes the email field, and the whole rest is its value, so "&max=1" is encoded and
  // cannot add a parameter of its own.
  ASSERT_EQ(parse_where("Email=a+b@x&max=1", field, err), 0);
  // In the query a '+' becomes %2B and a space becomes '+'; in path segments a space is %20 and
  // '/' is %2F. Each page asks for 1000 users starting at the given offset, and a trailing slash
  // on the base is not doubled.
  EXPECT_EQ(
      where_page_url("http://h/", "my realm", field, 1000),
      "http://h/admin/realms/my%20realm/users?email=a%2Bb%40x%26max%3D1&exact=true&enabled=true"
      "&first=1000&max=1000");
  Where attribute;
  ASSERT_EQ(parse_where("team=big sales", attribute, err), 0);
  EXPECT_EQ(where_page_url("http://h", "r", attribute, 0),
            "http://h/admin/realms/r/users?q=team%3A%22big+sales%22&exact=true&enabled=true"
            "&first=0&max=1000");
  EXPECT_EQ(group_path_url("http://h", "r", {"staff", "a/b %", "x.y"}),
            "http://h/admin/realms/r/group-by-path/staff/a%2Fb%20%25/x.y");
  EXPECT_EQ(
      members_page_url("http://h", "r", "g/1", 2000),
      "http://h/admin/realms/r/groups/g%2F1/members?briefRepresentation=false&first=2000&max=1000");
  // The final true leaves out enabled=true, so disabled users are listed too.
  EXPECT_EQ(where_page_url("http://h", "r", attribute, 0, true),
            "http://h/admin/realms/r/users?q=team%3A%22big+sales%22&exact=true&first=0&max=1000");
  // An empty search leaves out the search parameter; a '*' in one is sent as %2A.
  EXPECT_EQ(
      listing_page_url("http://h", "r", "", 1000, false),
      "http://h/admin/realms/r/users?briefRepresentation=false&enabled=true&first=1000&max=1000");
  EXPECT_EQ(listing_page_url("http://h", "r", "*a b&max=1", 0, true),
            "http://h/admin/realms/r/users?search=%2Aa+b%26max%3D1&briefRepresentation=false"
            "&first=0&max=1000");
}

TEST(WhereMatches, LoweredNamesExactNamesAndAnyAttributeValue) {
  search::UserData user;
  decode_json(R"({"username":"alice","email":"alice@example.org","firstName":"Alice",
    "lastName":"Liddell","attributes":{"department":["north","sales"],"n":[7],"plain":"sales"}})",
              user);
  struct Case {
    const char* where;
    bool matches;
  };
  // username and email are compared without letter case but as whole values, and firstName and
  // lastName exactly. An attribute must match its key's case and equal one string in its list, so
  // the number 7 and the bare string "plain" never match.
  const Case cases[] = {
      {"username=ALICE", true},
      {"email=Alice@Example.org", true},
      {"email=alice", false},
      {"firstName=Alice", true},
      {"firstName=alice", false},
      {"lastname=Liddell", true},
      {"department=sales", true},
      {"department=north", true},
      {"department=Sales", false},
      {"Department=sales", false},
      {"n=7", false},
      {"plain=sales", false},
      {"missing=x", false},
  };
  for (const Case& c : cases) {
    Where where;
    std::string err;
    ASSERT_EQ(parse_where(c.where, where, err), 0);
    EXPECT_EQ(where_matches(user, where), c.matches) << c.where;
  }
}

TEST(WantedOf, FieldsInAnyLetterCaseElseAttributes) {
  // "id" lands in neither part, and "attributes" sets a field flag instead of naming an attribute.
  // Attribute names keep their case, so team and Team are both wanted.
  Wanted wanted = wanted_of({"Email", "id", "team", "Team", "attributes", "groups"}, true);
  EXPECT_EQ(wanted.fields, (std::array<bool, 5>{true, false, false, false, true}));
  EXPECT_EQ(wanted.attributes, (std::set<std::string>{"Team", "groups", "team"}));
  EXPECT_TRUE(wanted.sent);
}

// A chosen user keeps only what the report asks for, and the report made from
// it is the report of the whole record, in both forms.
TEST(ChosenPart, KeepsWhatTheReportReads) {
  const std::string text =
      R"([{"id":"u1","username":"alice","firstName":"Alice","lastName":"Liddell",)"
      R"("email":"alice@example.org","enabled":true,"attributes":{"team":["blue"],)"
      R"("Team":["red"],"bio":["a long text"],"groups":["g"],"n":[7],"email":["other"]}}])";
  const std::set<std::string> cases[] = {
      {"username"},
      {"email", "team", "Team"},
      {"EMAIL", "FirstName", "id", "bio", "missing"},
      {"attributes", "groups", "n", "lastname"},
      {},
  };
  for (const std::set<std::string>& requested : cases) {
    SCOPED_TRACE(::testing::PrintToString(requested));
    // The condition's attribute is read to check it, and not kept.
    std::set<std::string> decoded = requested;
    // A condition's attribute is added to what is decoded, and 855 shows that it is still dropped
    // from the kept record.
    decoded.insert("bio");
    for (bool sent : {false, true}) {
      search::UserList list;
      // keep limits which attributes the lookup decodes, and sent also keeps each value as it was
      // sent.
      list.keep = &decoded;
      list.sent = sent;
      ASSERT_EQ(decode_json(text, list), 0);
      const search::UserData whole = list.users.front();
      search::UserData kept =
          unpacked(chosen_part(std::move(list.users.front()), wanted_of(requested, sent)), sent);
      EXPECT_EQ(kept.ID, whole.ID);
      EXPECT_EQ(kept.USERNAME, whole.USERNAME);
      if (sent) {
        std::set<std::string> matched_whole, matched_kept;
        // With sent the JSON items of the trimmed record must equal those of the whole one;
        // without it the text results, matches and warnings must be equal too.
        EXPECT_EQ(query::json_items(kept, requested, &matched_kept),
                  query::json_items(whole, requested, &matched_whole));
        EXPECT_EQ(matched_kept, matched_whole);
      } else {
        query::Results results_whole, results_kept;
        std::set<std::string> matched_whole, matched_kept;
        std::vector<std::string> warnings_whole, warnings_kept;
        query::FetchUserAttributes({whole}, requested, results_whole, &matched_whole,
                                   &warnings_whole);
        query::FetchUserAttributes({kept}, requested, results_kept, &matched_kept, &warnings_kept);
        EXPECT_EQ(results_kept, results_whole);
        EXPECT_EQ(matched_kept, matched_whole);
        EXPECT_EQ(warnings_kept, warnings_whole);
      }
      // Of the attributes only those asked for are kept.
      std::set<std::string> attributes, asked;
      for (const auto& [name, value] : kept.ATTRIBUTES.value_or(JsonMap{})) attributes.insert(name);
      for (const std::string& name : wanted_of(requested, sent).attributes) {
        // The expected attributes are the wanted names that the whole record actually has, so
        // "missing" is expected to be absent.
        if (whole.ATTRIBUTES->count(name) != 0) asked.insert(name);
      }
      EXPECT_EQ(attributes, asked);
    }
  }
  // Fields not asked for are not kept.
  search::UserList list;
  ASSERT_EQ(decode_json(text, list), 0);
  search::UserData kept =
      unpacked(chosen_part(std::move(list.users.front()), wanted_of({"username"}, false)), false);
  // All three unrequested texts are cleared; the sum is empty only if each one is.
  EXPECT_EQ(kept.FIRSTNAME + kept.LASTNAME + kept.EMAIL, "");
}

TEST(SelectionCauses, NameTheConditionOrTheGroup) {
  Where where;
  std::string err;
  ASSERT_EQ(parse_where("department=sales", where, err), 0);
  // The word "enabled" leaves the message when the last argument is true. A count of disabled
  // users is added in parentheses only when it is not zero, with "user" or "users" agreeing with
  // the number.
  EXPECT_EQ(no_match_cause(where, "staff"), "no enabled user with department=sales in realm staff");
  EXPECT_EQ(no_member_cause("/staff/dev", "demo", 0),
            "no enabled member in group /staff/dev of realm demo");
  EXPECT_EQ(no_member_cause("/x", "demo", 2),
            "no enabled member in group /x of realm demo (2 disabled members)");
  EXPECT_EQ(no_member_cause("/x", "demo", 0, true), "no member in group /x of realm demo");
  EXPECT_EQ(no_match_cause(where, "staff", true), "no user with department=sales in realm staff");
  EXPECT_EQ(no_listed_cause("", "demo", 1, false),
            "no enabled user in realm demo (1 disabled user)");
  EXPECT_EQ(no_listed_cause("ann", "demo", 3, false),
            "no enabled user found by the search ann in realm demo (3 disabled users)");
  EXPECT_EQ(no_listed_cause("ann", "demo", 0, true),
            "no user found by the search ann in realm demo");
  EXPECT_EQ(
      no_group_cause("/Staff", "demo"),
      "no group at path /Staff in realm demo; a path names each group from the top level down, "
      "in its own letter case, as /staff/dev");
}

}  // namespace
}  // namespace tavrin
