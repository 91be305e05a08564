/*
 * Tests get_args of the query tool and request_warnings. The fixture writes a client configuration
 * holding an endpoint and a realm inside a temporary directory, and its Paths point into that
 * directory. The other files named in Paths are never written. parse turns a word list into an
 * argv, calls get_args, and copies the failure's exit status only when get_args fails. That is why
 * the -7 sentinel must survive every success.
 */
#include "tavrin-query/run.h"
#include "test_helpers.h"

namespace tavrin::query {
namespace {

using testing::Captured;
using testing::TempDir;

class GetArgs : public ::testing::Test {
 protected:
  TempDir dir;
  Paths paths{dir.path("etc/tavrin/tavrin-client.conf"), dir.path("etc/omber/.keycloak.key"),
              dir.path("etc/omber/.keycloak.conf"), dir.path("var/log/tavrin-query/info.log"), ""};
  void SetUp() override {
    dir.write("etc/tavrin/tavrin-client.conf", "endpoint=http://e\nrealm=r\n");
  }

  // words is taken by value because argv holds pointers into its strings, which must outlive the
  // get_args call.
  int parse(std::vector<std::string> words, Args& args, int& status) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    Failure failure;
    int parsed = get_args(static_cast<int>(argv.size()), argv.data(), paths, args, failure);
    if (parsed != 0) status = failure.exit_status;
    return parsed;
  }
};

TEST_F(GetArgs, UsersRequestedAndExtra) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> users;
    std::set<std::string> requested;
  };
  // "a,,b" splits on commas and keeps the empty name. Without -user, the selector holds one empty
  // name. An -attributes value is kept whole as one item name, commas included. Once "groups" has
  // been seen, a later "-attributes" is just a word. The token is empty because no token file
  // exists.
  const Case cases[] = {
      {{"q", "-user", "a,,b", "email"}, {"a", "", "b"}, {"email"}},
      {{"q", "-attributes", "email,phone", "x"}, {""}, {"email,phone", "x"}},
      {{"q", "-user", "a", "groups", "-attributes", "x"}, {"a"}, {"groups", "-attributes", "x"}},
      {{"q", "-attributes=email", "email"}, {""}, {"email"}},
      {{"q", "-user", "a"}, {"a"}, {}},
  };
  for (const Case& c : cases) {
    Args args;
    int status = -7;
    Captured io;
    ASSERT_EQ(parse(c.words, args, status), 0);
    EXPECT_EQ(status, -7);
    EXPECT_EQ(std::get<UserNames>(args.selector), c.users);
    EXPECT_EQ(args.requested, c.requested);
    EXPECT_EQ(args.endpoint, "http://e");
    EXPECT_EQ(args.realm, "r");
    EXPECT_EQ(args.token, "");
  }
}

TEST_F(GetArgs, EndsTheRun) {
  struct Case {
    std::vector<std::string> words;
    int status;
  };
  // -h ends the run with status 0, an undeclared option with 2, and "-user=a" alone with 1.
  const Case cases[] = {{{"q", "-h"}, 0}, {{"q", "-x", "y"}, 2}, {{"q", "-user=a"}, 1}};
  for (const Case& c : cases) {
    Args args;
    int status = -7;
    Captured io;
    EXPECT_EQ(parse(c.words, args, status), -1);
    EXPECT_EQ(status, c.status);
  }
  // Without the client configuration, an otherwise valid command line ends the run with status 1.
  std::remove(paths.client_conf.c_str());
  Args args;
  int status = -7;
  Captured io;
  EXPECT_EQ(parse({"q", "-user", "a", "b"}, args, status), -1);
  EXPECT_EQ(status, 1);
}

// The warnings follow what the command line asked for, not the words it used.
TEST_F(GetArgs, RequestWarnings) {
  const std::string no_user = "no -user given; the empty user name is looked up";
  const std::string nothing = "no item names given; nothing is reported";
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {{"q", "-user", "a", "email"}, {}},
      {{"q", "-attributes", "email"}, {no_user}},
      {{"q", "-user", "a"}, {nothing}},
      {{"q", "-format", "text"}, {no_user, nothing}},
      // Only a lone empty name is the one a missing -user gives.
      {{"q", "-user", "a,", "email"}, {}},
      {{"q", "-user", "a", "-attributes", "email,phone"},
       {"-attributes takes one item name; email,phone is requested as one name"}},
      {{"q", "-user", "a", "-attributes", "email", "phone,fax"}, {}},
      {{"q", "-group", "/staff", "email"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Args args;
    int status = -7;
    int parsed;
    {
      Captured io;
      parsed = parse(c.words, args, status);
    }
    ASSERT_EQ(parsed, 0);
    EXPECT_EQ(request_warnings(args), c.warnings);
  }
  // The JSON report has a line for each user even without item names (parsed by
  // hand: -format json would send this process's later messages to standard error).
  Args json;
  // The selector and the json flag are set directly, without going through get_args.
  json.selector = UserNames{"a"};
  json.json = true;
  EXPECT_EQ(request_warnings(json), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavrin::query
