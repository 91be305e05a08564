/*
 * Tests how the key=value lines of a client configuration settle the endpoint and realm, and which
 * line gave each. The first non-empty endpoint line wins unless args already holds one, while the
 * last realm line wins and an empty one falls back to master. A line holding "#" anywhere is
 * dropped whole, with a warning unless it is a comment line; read_client_config adds the file's
 * path to its warnings and errors.
 */
#include "client_config.h"

#include "test_helpers.h"

namespace tavrin {
namespace {

using testing::Captured;
using testing::TempDir;

// option_endpoint is placed in args before the file is applied, as a command-line value would be;
// endpoint and realm are the values expected afterwards.
struct ConfigCase {
  const char* name;
  const char* option_endpoint;
  const char* content;
  const char* endpoint;
  const char* realm;
};

class ClientConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ClientConfig, SettlesEndpointAndRealm) {
  const ConfigCase& c = GetParam();
  ClientArgs args;
  args.endpoint = c.option_endpoint;
  apply_client_config(c.content, args);
  EXPECT_EQ(args.endpoint, c.endpoint);
  EXPECT_EQ(args.realm, c.realm);
}

const ConfigCase kConfigCases[] = {
    {"typical", "", "endpoint=https://id.example.org\nrealm=staff\n", "https://id.example.org",
     "staff"},
    {"option_wins", "http://cli:1", "endpoint=https://file\n", "http://cli:1", "master"},
    {"first_empty_then_value", "", "endpoint=\nendpoint = http://b\nendpoint=http://c\n",
     "http://b", "master"},
    {"realm_spaces_removed", "", "realm = \tmy realm \r\n", "", "myrealm"},
    // No-break space, em space, next line and ideographic space are white space too.
    {"unicode_spaces_removed", "",
     "realm=\xc2\xa0my\xe2\x80\x83re\xc2\x85"
     "alm\xe3\x80\x80\n",
     "", "myrealm"},
    {"other_bytes_kept", "", "realm=r\xc3\xa9\xff\n", "", "r\xc3\xa9\xff"},
    {"last_realm_wins", "", "realm=a\nrealm=b\n", "", "b"},
    {"empty_realm_is_master", "", "realm=\n", "", "master"},
    {"empty_file", "", "", "", "master"},
    {"value_cut_at_second_equals", "", "endpoint=http://h/?x=1\n", "http://h/?x", "master"},
    {"hash_drops_line", "", "#endpoint=http://a\nendpoint=http://b # note\nendpoint=http://c\n",
     "http://c", "master"},
    {"containment", "", "old_endpoint_backup=http://old\n", "http://old", "master"},
    {"endpoint_with_realms_sets_realm", "http://cli", "endpoint=http://h/realms/x\n", "http://cli",
     "http://h/realms/x"},
    {"later_realm_line_replaces", "", "endpoint=http://h/realms/x\nrealm=r\n", "http://h/realms/x",
     "r"},
    {"line_without_equals_skipped", "", "endpoint\nrealm\nendpoint=http://e\n", "http://e",
     "master"},
    {"no_trailing_line_feed", "", "realm=a\nrealm=b", "", "b"},
    {"crlf", "", "endpoint=http://e\r\nrealm=r\r\n", "http://e", "r"},
};

// Lets a failing case print by its name instead of raw bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

// Each generated test name comes from name, so names must stay unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ClientConfig, ::testing::ValuesIn(kConfigCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ClientConfig, NamesTheLinesThatGaveTheValues) {
  struct Case {
    const char* content;
    size_t endpoint_line, realm_line;
  };
  const Case cases[] = {
      {"endpoint=\nendpoint=http://b\nendpoint=http://c\nrealm=a\nrealm=b\n", 2, 5},
      {"# c\nendpoint = http://e # x\nendpoint=http://f\n", 3, 0},
      {"realm=a\nrealm=\n", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    ClientArgs args;
    ConfigSources sources;
    apply_client_config(c.content, args, nullptr, &sources);
    EXPECT_EQ(sources.endpoint_line, c.endpoint_line) << c.content;
    EXPECT_EQ(sources.realm_line, c.realm_line) << c.content;
  }
  // An endpoint already in args leaves the file's endpoint line unrecorded.
  ClientArgs args;
  args.endpoint = "http://option";
  ConfigSources sources;
  apply_client_config("endpoint=http://file\n", args, nullptr, &sources);
  EXPECT_EQ(sources.endpoint_line, 0u);
}

TEST(ClientConfigFile, WarningsCanBeHandedBack) {
  TempDir dir;
  ClientArgs args;
  Captured io;
  std::string err;
  std::vector<std::string> warnings;
  ConfigSources sources;
  std::string path = dir.write("c.conf", "realm = a # x\nrealm=b\n");
  EXPECT_EQ(read_client_config(path, args, err, &sources, &warnings), 0);
  EXPECT_EQ(io.err(), "");
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(sources.realm_line, 2u);
}

// A missing file returns -1, logs "open PATH: ..." once on standard error and hands back a
// prefixed cause in err.
TEST(ClientConfigFile, UnreadableFileIsLoggedWithItsPath) {
  TempDir dir;
  ClientArgs args;
  Captured io;
  std::string err;
  EXPECT_EQ(read_client_config(dir.path("missing.conf"), args, err), -1);
  EXPECT_EQ(
      testing::messages(io.err()),
      std::vector<std::string>{"open " + dir.path("missing.conf") + ": no such file or directory"});
  EXPECT_EQ(err, "cannot read the client configuration: open " + dir.path("missing.conf") +
                     ": no such file or directory");
  EXPECT_EQ(io.out(), "");
}

// The realm sits after a 20000-byte comment line, so it is only found if the file is read past
// that line.
TEST(ClientConfigFile, ReadsTheWholeFile) {
  TempDir dir;
  ClientArgs args;
  std::string big(20000, 'x');
  std::string err;
  EXPECT_EQ(read_client_config(dir.write("c.conf", "# " + big + "\nrealm=deep\n"), args, err), 0);
  EXPECT_EQ(args.realm, "deep");
}

TEST(ClientConfig, SettingLinesIgnoredForTheirHashAreNamedCommentLinesAreNot) {
  ClientArgs args;
  std::vector<std::string> warnings;
  // A line whose first non-blank character is "#" is a comment, a commented-out setting too.
  apply_client_config(
      "# a comment\nendpoint = http://e\nrealm = staff  # prod\n#endpoint=x\n"
      "# realm is set above\n  #realm = indented\n\t# endpoint = y\nrealm=a#b\n",
      args, &warnings);
  EXPECT_EQ(args.realm, "master");
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "line 3 holds \"#\" and is ignored whole; put the comment on a line of its own",
                "line 8 holds \"#\" and is ignored whole; put the comment on a line of its own"}));
}

// Without a warnings vector, each warning goes to standard error prefixed with "Warning: " and the
// path.
TEST(ClientConfigFile, WarningsNameTheFile) {
  TempDir dir;
  ClientArgs args;
  Captured io;
  std::string err;
  std::string path = dir.write("c.conf", "realm = staff # prod\n");
  EXPECT_EQ(read_client_config(path, args, err), 0);
  EXPECT_EQ(io.err(), "Warning: " + path +
                          ": line 1 holds \"#\" and is ignored whole; put the comment on a line of "
                          "its own\n");
}

}  // namespace
}  // namespace tavrin
