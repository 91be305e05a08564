/*
 * Checks how a looked-up user is reported. report_block writes a "result for NAME:" header, then
 * one key=value line per key in byte order. It skips null values and escapes control characters so
 * that no name, key or value can start a line of its own. The Reporting fixture decodes two
 * records of the same user through a lookup list with fields as sent, and hands them to a Reporter
 * that reads nothing from the server because no groups are requested.
 */
#include "tavrin-query/report.h"

#include "test_helpers.h"

namespace tavrin::query {
namespace {

TEST(Report, KeysInByteOrder) {
  // In byte order the uppercase keys EMAIL and FIRSTNAME sort before the lowercase
  // "group_attributes" and "groups".
  Results r = {{"groups:staff,id", "g1"},
               {"group_attributes:staff,attribute:floor", "[2]"},
               {"FIRSTNAME", ""},
               {"EMAIL", "a@x"}};
  EXPECT_EQ(report_block("Alice", r),
            "result for Alice:\nEMAIL=a@x\nFIRSTNAME=\n"
            "group_attributes:staff,attribute:floor=[2]\ngroups:staff,id=g1\n");
  // A value present but null prints no line; the block still shows.
  EXPECT_EQ(report_block("Alice", {{"NULLS", std::nullopt}}), "result for Alice:\n");
  EXPECT_EQ(report_block("Alice", {{"A", "1"}, {"B", std::nullopt}, {"C", "3"}}),
            "result for Alice:\nA=1\nC=3\n");
}

TEST(Report, ControlCharactersCannotAddLines) {
  Results r = {
      {"groups:a\nEMAIL=x,id", "g"}, {"EMAIL", "a@x\nID=forged\r\x1b"}, {"PATH", "C:\\dir"}};
  // Newline, carriage return and escape turn into the visible text \n, \r and \x1b in the name,
  // the keys and the values alike. A backslash that is already there, as in C:\dir, prints as it
  // stands.
  EXPECT_EQ(report_block("al\nice", r),
            "result for al\\nice:\nEMAIL=a@x\\nID=forged\\r\\x1b\nPATH=C:\\dir\n"
            "groups:a\\nEMAIL=x,id=g\n");
}

// A record decoded as a lookup decodes it, with its fields as sent too.
search::UserData record(const std::string& json) {
  // The object is wrapped in a one-element array so that it is decoded exactly as a lookup answer
  // would be; at(0) throws if nothing was kept, which fails the test instead of reading past the
  // end.
  search::UserList list;
  list.sent = true;
  decode_json("[" + json + "]", list);
  return list.users.at(0);
}

// Without groups asked for, the reporter reads nothing from the server.
class Reporting : public ::testing::Test {
 protected:
  ClientArgs args;
  Session session{HttpLimits{}, args};
  std::set<std::string> requested{"email", "dept", "other"};
  std::vector<search::UserData> two{
      record(R"({"id":"a1","username":"al","email":"a@x","attributes":{"dept":["d"]}})"),
      record(R"({"id":"a2","username":"al","email":"b@x"})")};
};

// The JSON line shows only the last record (a2, b@x), yet matched() gathers the requested names
// found in any record: dept comes only from the first, and "other" from none. skippable goes false
// once something has been printed.
TEST_F(Reporting, JsonReportsTheLastRecordAndMatchesAll) {
  Reporter reporter(session, requested, true);
  bool skippable = true;
  std::string err;
  testing::Captured io;
  EXPECT_EQ(reporter.report("al", two, skippable, err), 0);
  EXPECT_FALSE(skippable);
  EXPECT_EQ(io.out(), "{\"username\":\"al\",\"id\":\"a2\",\"items\":{\"email\":\"b@x\"}}\n");
  EXPECT_EQ(reporter.matched(), (std::set<std::string>{"dept", "email"}));
}

// "nobody" has no dept, so it prints nothing. "first" therefore opens the output with no blank
// line, and only "second" is set apart by one.
TEST_F(Reporting, TextBlocksSetApartOnlyAfterOnePrinted) {
  Reporter reporter(session, {"dept"}, false);
  bool skippable = false;
  std::string err;
  testing::Captured io;
  EXPECT_EQ(reporter.report("nobody", {two.back()}, skippable, err), 0);
  EXPECT_EQ(reporter.report("first", two, skippable, err), 0);
  EXPECT_EQ(reporter.report("second", {two.front()}, skippable, err), 0);
  EXPECT_EQ(io.out(), "result for first:\nDEPT=d\n\nresult for second:\nDEPT=d\n");
}

}  // namespace
}  // namespace tavrin::query
