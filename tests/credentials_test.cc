#include "credentials.h"

#include "fernet_seal.h"
#include "test_helpers.h"

namespace tavrin {
namespace {

using testing::Captured;
using testing::TempDir;

TEST(ReadLines, LineRules) {
  TempDir dir;
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  std::string max_line(65535, 'm');
  std::string long_line(65536, 'l');
  const Case cases[] = {
      {"", {}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\n", {"a", ""}},
      {"a\rb\n", {"a\rb"}},
      {"last\r", {"last"}},
      {"first\n" + max_line + "\nafter\n", {"first", max_line, "after"}},
      {"first\n" + long_line + "\nafter\n", {"first"}},
      {"first\n" + long_line, {"first"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines{"stale"};
    ASSERT_EQ(read_lines(dir.write("f", c.content), lines), 0);
    EXPECT_EQ(lines, c.lines) << c.content.substr(0, 20);
  }
  std::vector<std::string> lines;
  EXPECT_EQ(read_lines(dir.path("missing"), lines), -1);
}

TEST(GetKey, LastLineIsTheKey) {
  TempDir dir;
  std::string key;
  Captured io;
  EXPECT_EQ(get_key(dir.write("k", "old\nnew\n"), key), 0);
  EXPECT_EQ(key, "new");
  EXPECT_EQ(get_key(dir.write("k", "only\n\n"), key), 0);
  EXPECT_EQ(key, "");
  EXPECT_EQ(get_key(dir.write("k", ""), key), 0);
  EXPECT_EQ(key, "");
  EXPECT_EQ(get_key(dir.path("missing"), key), -1);
  EXPECT_EQ(io.out(), "");
  EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{"Error opening key file"});
}

TEST(OpenKey, UnusableKeyIsReportedWithoutTheKey) {
  fernet::Key key;
  Captured io;
  EXPECT_EQ(open_key("secret-looking-key", key), -1);
  const std::string text =
      "Error: the key file holds no valid key (the key is neither hexadecimal nor base64), check "
      "the key file";
  EXPECT_EQ(io.out(), text + "\n");
  EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{text});
  EXPECT_EQ(io.err().find("secret-looking-key"), std::string::npos);
}

class GetCreds : public ::testing::Test {
 protected:
  std::string key_text = testing::key_text('k');
  fernet::Key key;
  TempDir dir;
  void SetUp() override {
    std::string error;
    ASSERT_EQ(fernet::decode_key(key_text, key, error), 0);
  }
};

TEST_F(GetCreds, ReadsEntriesAndDecryptsThePassword) {
  std::string token = testing::seal(key_text, "pa ss=word");
  ASSERT_EQ(token.back(), '=');
  std::string path = dir.write("c", "Username=first\r\nnote\n\nPassword=" + token +
                                        "\r\nUsername=admin\nUsername = spaced\nRealm=a=b\n");
  Creds creds;
  Captured io;
  EXPECT_EQ(creds.get_creds(path, key), 0);
  EXPECT_EQ(creds.get_username(), "admin");
  EXPECT_EQ(creds.get_passwd(), "pa ss=word");
  EXPECT_EQ(creds.entries().at("Realm"), "a=b");
  EXPECT_EQ(creds.entries().at("Username "), " spaced");
  EXPECT_EQ(creds.entries().count("note"), 0u);
  EXPECT_EQ(io.out(), "");
  EXPECT_EQ(io.err(), "");
}

TEST_F(GetCreds, Failures) {
  const std::string opening = "Error: opening conf file";
  const std::string wrong = "Error: Password is wrong, check the cred file";
  const std::string empty = "Error: Username or password are empty, check the credentials";
  struct Case {
    const char* name;
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"wrong key", "Username=a\nPassword=" + testing::seal(testing::key_text('x'), "p") + "\n", wrong},
      {"no password entry", "Username=a\n", wrong},
      {"damaged token", "Username=a\nPassword=gAAAAAB\n", wrong},
      {"no user name", "Password=" + testing::seal(key_text, "p") + "\n", empty},
      {"empty password", "Username=a\nPassword=" + testing::seal(key_text, "") + "\n", empty},
      {"spaces around equals", "Username = a\nPassword=" + testing::seal(key_text, "p") + "\n", empty},
  };
  for (const Case& c : cases) {
    Creds creds;
    Captured io;
    EXPECT_EQ(creds.get_creds(dir.write("c", c.content), key), -1) << c.name;
    EXPECT_EQ(io.out(), c.message + "\n") << c.name;
    EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{c.message}) << c.name;
  }
  Creds creds;
  Captured io;
  EXPECT_EQ(creds.get_creds(dir.path("missing"), key), -1);
  EXPECT_EQ(io.out(), opening + "\n");
  EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{opening});
}

}  // namespace
}  // namespace tavrin
