/*
 * Tests the readers behind a run's credentials: splitting a file into lines, taking the key from
 * the key file, decoding that key, and parsing a credentials file whose Password or ClientSecret
 * value is a Fernet token opened with the key. It also tests the re-seal command lines the
 * messages suggest to the user. Each test writes its files into a TempDir and captures stdout and
 * stderr with Captured. A failure returns -1, prints a short message for the user and sets err to
 * a cause naming the path, so each case checks all three.
 */
#include "credentials.h"

#include <sys/stat.h>
#include <unistd.h>

#include "fernet_seal.h"
#include "test_helpers.h"

namespace tavrin {
namespace {

using testing::Captured;
using testing::TempDir;

// A final newline adds no empty line, but a blank line before it stays ("a\n\n" gives "a" and "").
// CRLF loses its CR, a lone CR at the very end is dropped, and a CR inside a line is kept. A line
// of 65536 bytes ends the reading: only the lines before it are returned, and the call still
// returns 0.
TEST(ReadLines, LineRules) {
  TempDir dir;
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  // The longest line that is still kept, and one byte more, which stops the reading.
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
    // Starts non-empty so the check shows that read_lines replaces the vector rather than
    // appending to it.
    std::vector<std::string> lines{"stale"};
    std::string err;
    ASSERT_EQ(read_lines(dir.write("f", c.content), lines, err), 0);
    // The first 20 bytes are enough to name a case without printing the 64 KiB lines.
    EXPECT_EQ(lines, c.lines) << c.content.substr(0, 20);
  }
  std::vector<std::string> lines;
  std::string err;
  EXPECT_EQ(read_lines(dir.path("missing"), lines, err), -1);
  // The cause is "open <path>: " followed by the lower-case system error text.
  EXPECT_EQ(err, "open " + dir.path("missing") + ": no such file or directory");
  ::chmod(dir.write("locked", "x").c_str(), 0);
  // Root opens a file whatever its mode, so the permission-denied case is checked only for other
  // users.
  if (::geteuid() != 0) {
    EXPECT_EQ(read_lines(dir.path("locked"), lines, err), -1);
    EXPECT_EQ(err, "open " + dir.path("locked") + ": permission denied");
  }
}

// The key is the last line as read_lines returns it, so "only\n\n" gives an empty key and an empty
// file gives one too, both with success. A missing file prints its message to stderr alone, and
// err keeps read_lines' cause unchanged.
TEST(GetKey, LastLineIsTheKey) {
  TempDir dir;
  std::string key;
  std::string err;
  Captured io;
  EXPECT_EQ(get_key(dir.write("k", "old\nnew\n"), key, err), 0);
  EXPECT_EQ(key, "new");
  EXPECT_EQ(get_key(dir.write("k", "only\n\n"), key, err), 0);
  EXPECT_EQ(key, "");
  EXPECT_EQ(get_key(dir.write("k", ""), key, err), 0);
  EXPECT_EQ(key, "");
  EXPECT_EQ(get_key(dir.path("missing"), key, err), -1);
  EXPECT_EQ(io.out(), "");
  EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{"Error opening key file"});
  EXPECT_EQ(err, "open " + dir.path("missing") + ": no such file or directory");
}

// The cause is "no valid key: " plus decode_key's reason. The message goes to both stdout and
// stderr and embeds that reason, but never the key text itself.
TEST(OpenKey, UnusableKeyIsReportedWithoutTheKey) {
  fernet::Key key;
  Captured io;
  std::string err;
  EXPECT_EQ(open_key("secret-looking-key", key, err), -1);
  EXPECT_EQ(err, "no valid key: the key is neither hexadecimal nor base64");
  const std::string text =
      "Error: the key file holds no valid key (the key is neither hexadecimal nor base64), check "
      "the key file";
  EXPECT_EQ(io.out(), text + "\n");
  EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{text});
  EXPECT_EQ(io.err().find("secret-looking-key"), std::string::npos);
}

// '.' and '@' leave a name bare. Otherwise the name is single-quoted, and a quote inside it is
// written as '\'' (close, escaped quote, reopen). The second argument appends "-force".
TEST(SealCommand, NameQuotedOnlyWhenTheShellWouldChangeIt) {
  EXPECT_EQ(seal_command("admin", false), "tavrin-seal -user admin");
  EXPECT_EQ(seal_command("ops.admin@example.org", true),
            "tavrin-seal -user ops.admin@example.org -force");
  EXPECT_EQ(seal_command("o'neil & co", true), "tavrin-seal -user 'o'\\''neil & co' -force");
  EXPECT_EQ(seal_command("$(x)", false), "tavrin-seal -user '$(x)'");
}

// Decodes the key from a text of 32 repeated 'k' bytes once per test. The tests seal their tokens
// with the same text, so those tokens open with key.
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

// A line splits at its first '=' only, so "Realm=a=b" keeps "a=b". A later entry replaces an
// earlier one (admin over first). Lines without '=' and blank lines are skipped. Spaces stay in
// both key and value, so "Username = spaced" is the separate key "Username " and does not override
// admin. A success prints nothing.
TEST_F(GetCreds, ReadsEntriesAndDecryptsThePassword) {
  std::string token = testing::seal(key_text, "pa ss=word");
  // The token ends in '=' padding, so decrypting it proves the value keeps every '=' after the
  // first.
  ASSERT_EQ(token.back(), '=');
  std::string path = dir.write("c", "Username=first\r\nnote\n\nPassword=" + token +
                                        "\r\nUsername=admin\nUsername = spaced\nRealm=a=b\n");
  Creds creds;
  Captured io;
  std::string err;
  EXPECT_EQ(creds.get_creds(path, key, err), 0);
  EXPECT_EQ(creds.get_username(), "admin");
  EXPECT_EQ(creds.get_passwd(), "pa ss=word");
  EXPECT_EQ(creds.entries().at("Realm"), "a=b");
  EXPECT_EQ(creds.entries().at("Username "), " spaced");
  EXPECT_EQ(creds.entries().count("note"), 0u);
  EXPECT_EQ(io.out(), "");
  EXPECT_EQ(io.err(), "");
}

// A ClientId entry makes the file a client's, even when a Username entry is also present. The
// login realm defaults to "master" when no LoginRealm entry exists. forget_password clears the
// secret both in the accessor and in the stored entries.
TEST_F(GetCreds, ReadsAClientsSecretAndLoginRealm) {
  struct Case {
    std::string content;
    std::string realm;
  };
  const std::string token = testing::seal(key_text, "s&c=ret");
  const Case cases[] = {
      {"ClientId=payroll-bot\nClientSecret=" + token + "\nLoginRealm=staff\n", "staff"},
      {"Username=admin\nClientSecret=" + token + "\r\nClientId=payroll-bot\n", "master"},
  };
  for (const Case& c : cases) {
    Creds creds;
    Captured io;
    std::string err;
    EXPECT_EQ(creds.get_creds(dir.write("c", c.content), key, err), 0) << err;
    EXPECT_TRUE(creds.is_client());
    EXPECT_EQ(creds.get_client_id(), "payroll-bot");
    EXPECT_EQ(creds.get_client_secret(), "s&c=ret");
    EXPECT_EQ(creds.get_login_realm(), c.realm);
    creds.forget_password();
    EXPECT_EQ(creds.get_client_secret(), "");
    EXPECT_EQ(creds.entries().at("ClientSecret"), "");
    EXPECT_EQ(io.out(), "");
  }
}

// No entries gives the default "-user ADMIN". ClientId wins over Username, and a LoginRealm entry
// adds "-login-realm". The realm "master" writes no realm flag.
TEST(SealCommand, ForWhatTheEntriesName) {
  EXPECT_EQ(reseal_command({}, false), "tavrin-seal -user ADMIN");
  EXPECT_EQ(reseal_command({{"Username", "ops"}}, true), "tavrin-seal -user ops -force");
  EXPECT_EQ(reseal_command({{"Username", "ops"}, {"ClientId", "bot"}}, false),
            "tavrin-seal -client bot");
  EXPECT_EQ(reseal_command({{"ClientId", "pay bot"}, {"LoginRealm", "staff"}}, true),
            "tavrin-seal -client 'pay bot' -login-realm staff -force");
  EXPECT_EQ(seal_client_command("bot", "master", false), "tavrin-seal -client bot");
}

// Missing, damaged or foreign-key tokens all print the "wrong" message, and missing or empty names
// and empty opened values print the "empty" message. Only err tells the cases apart. "Username =
// a" gives the key "Username ", so the file counts as having no Username entry.
TEST_F(GetCreds, Failures) {
  const std::string opening = "Error: opening conf file";
  const std::string wrong = "Error: Password is wrong, check the cred file";
  const std::string empty = "Error: Username or password are empty, check the credentials";
  struct Case {
    const char* name;
    std::string content;
    std::string message;
    std::string cause;
  };
  const std::string path = dir.path("c");
  const Case cases[] = {
      {"wrong key", "Username=a\nPassword=" + testing::seal(testing::key_text('x'), "p") + "\n",
       wrong, path + ": the Password token does not open with this key"},
      {"no password entry", "Username=a\n", wrong, path + ": no Password entry"},
      {"damaged token", "Username=a\nPassword=gAAAAAB\n", wrong,
       path + ": the Password token does not open with this key"},
      {"no user name", "Password=" + testing::seal(key_text, "p") + "\n", empty,
       path + ": no Username entry"},
      {"empty user name", "Username=\nPassword=" + testing::seal(key_text, "p") + "\n", empty,
       path + ": the Username entry is empty"},
      {"empty password", "Username=a\nPassword=" + testing::seal(key_text, "") + "\n", empty,
       path + ": the password is empty"},
      {"spaces around equals", "Username = a\nPassword=" + testing::seal(key_text, "p") + "\n",
       empty, path + ": no Username entry"},
      // A ClientId entry makes the file a client's, whose token is ClientSecret.
      {"client without its secret", "ClientId=bot\nPassword=" + testing::seal(key_text, "p") + "\n",
       wrong, path + ": no ClientSecret entry"},
      {"client secret under another key",
       "ClientId=bot\nClientSecret=" + testing::seal(testing::key_text('x'), "p") + "\n", wrong,
       path + ": the ClientSecret token does not open with this key"},
      {"empty client ID", "ClientId=\nClientSecret=" + testing::seal(key_text, "s") + "\n", empty,
       path + ": the ClientId entry is empty"},
      {"empty client secret", "ClientId=bot\nClientSecret=" + testing::seal(key_text, "") + "\n",
       empty, path + ": the client secret is empty"},
      {"empty login realm",
       "ClientId=bot\nClientSecret=" + testing::seal(key_text, "s") + "\nLoginRealm=\n", empty,
       path + ": the LoginRealm entry is empty"},
  };
  for (const Case& c : cases) {
    Creds creds;
    Captured io;
    std::string err;
    // Every case rewrites the same file "c", which is why the expected causes can all start with
    // path.
    EXPECT_EQ(creds.get_creds(dir.write("c", c.content), key, err), -1) << c.name;
    EXPECT_EQ(io.out(), c.message + "\n") << c.name;
    EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{c.message}) << c.name;
    EXPECT_EQ(err, c.cause) << c.name;
  }
  Creds creds;
  Captured io;
  std::string err;
  // An unreadable file has its own message, and its cause wraps read_lines' cause.
  EXPECT_EQ(creds.get_creds(dir.path("missing"), key, err), -1);
  EXPECT_EQ(io.out(), opening + "\n");
  EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{opening});
  EXPECT_EQ(err, "cannot read the credentials file: open " + dir.path("missing") +
                     ": no such file or directory");
}

}  // namespace
}  // namespace tavrin
