/*
 * Tests how user search results become CSV: csv_cell quotes and neutralises one cell, csv_values
 * joins a multi-valued attribute with '|', and csv_header and csv_row build whole lines in the
 * order of the requested columns.
 */
#include "tavrin-query/csv_report.h"

#include "test_helpers.h"

namespace tavrin::query {
namespace {

// Control characters become backslash escapes. A leading =, +, -, @ or ' gets a "'" prefix. The
// result is then quoted if it holds a comma or quote, with inner quotes doubled.
TEST(CsvCell, QuotedAsRfc4180AndNeutralised) {
  const struct {
    const char* text;
    const char* cell;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "two\\nlines"},
      {"\x1b[2Jx", "\\x1b[2Jx"},
      {"=1+2", "'=1+2"},
      {"+44 20", "'+44 20"},
      {"-x", "'-x"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "\\tx"},
      {"\rx", "\\rx"},
      // A cell starting with "'" always had one put there.
      {"'quoted", "''quoted"},
      {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
      {"a=b", "a=b"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_cell(c.text), c.cell) << c.text;
}

// '|' and '\' inside a value get a backslash, and an empty value still takes its separator.
TEST(CsvValues, SeparatorAndBackslashEscaped) {
  EXPECT_EQ(csv_values({}), "");
  EXPECT_EQ(csv_values({"a"}), "a");
  EXPECT_EQ(csv_values({"a", "b c"}), "a|b c");
  EXPECT_EQ(csv_values({"a|b", "c\\", ""}), "a\\|b|c\\\\|");
}

// The username column always comes first. An unknown column gives an empty cell. Neutralising
// looks only at the start of the joined cell, so "s|=t" stays bare. "all_attributes" writes the
// attributes as one quoted JSON cell.
TEST(CsvRow, ItemsInTheirOrder) {
  search::UserList list;
  list.sent = true;
  list.state = true;
  ASSERT_EQ(decode_json(R"([{"id":"u1","username":"al","email":"a@x","enabled":false,
      "createdTimestamp":0,"attributes":{"dept":["s","=t"],"x":["1"]}}])",
                        list),
            0);
  std::vector<UsersGroup> groups(1);
  groups[0].GROUP_PATH = "/a,b";
  EXPECT_EQ(csv_header({"email", "dept", "groups"}), "username,email,dept,groups\n");
  EXPECT_EQ(
      csv_row(list.users[0], {"dept", "email", "nothing", "enabled", "created", "groups"}, &groups),
      "al,s|=t,a@x,,false,1970-01-01T00:00:00Z,\"/a,b\"\n");
  EXPECT_EQ(csv_row(list.users[0], {"all_attributes"}, nullptr),
            "al,\"{\"\"dept\"\":[\"\"s\"\",\"\"=t\"\"],\"\"x\"\":[\"\"1\"\"]}\"\n");
}

}  // namespace
}  // namespace tavrin::query
