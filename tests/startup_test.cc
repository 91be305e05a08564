#include "startup.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "client_config.h"
#include "escape.h"
#include "file_read.h"
#include "output.h"
#include "paths.h"
#include "process.h"
#include "test_helpers.h"

namespace tavrin {
namespace {

using testing::Captured;
using testing::TempDir;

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

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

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

TEST(Escape, ControlCharactersOnly) {
  EXPECT_EQ(escape_controls("plain \\ back\\slash, caf\xc3\xa9"),
            "plain \\ back\\slash, caf\xc3\xa9");
  EXPECT_EQ(escape_controls("a\nb\rc\td"), "a\\nb\\rc\\td");
  EXPECT_EQ(escape_controls(std::string("\x00\x01\x1b[31m\x7f", 8)), "\\x00\\x01\\x1b[31m\\x7f");
  // The C1 controls U+0080 to U+009F, written as UTF-8, byte by byte; other
  // characters after 0xc2, a lone 0xc2 and bytes that are not UTF-8 stay.
  EXPECT_EQ(escape_controls("a\xc2\x80"
                            "b\xc2\x9b"
                            "31mc\xc2\x9f"),
            "a\\xc2\\x80b\\xc2\\x9b31mc\\xc2\\x9f");
  EXPECT_EQ(escape_controls("\xc2\xa0\xc2\xa9\xc3\x85\x85\xc2"),
            "\xc2\xa0\xc2\xa9\xc3\x85\x85\xc2");
  EXPECT_EQ(escape_controls("\xc2\n\xc2\xc2\x85"), "\xc2\\n\xc2\\xc2\\x85");
  // Plain bytes are passed over a word at a time: a control character is
  // found wherever it falls, bytes from 0x80 up and a space are not.
  for (size_t n = 0; n < 18; ++n) {
    std::string plain(n, 'a');
    EXPECT_EQ(escape_controls(plain + "\n" + plain + "\x7f" + plain),
              plain + "\\n" + plain + "\\x7f" + plain)
        << n;
    EXPECT_EQ(escape_controls(plain + "\x1f\x80\xff \x20" + plain),
              plain + "\\x1f\x80\xff  " + plain)
        << n;
    EXPECT_EQ(escape_controls(plain + "\xc2\x85" + plain + "\xc2" + plain),
              plain + "\\xc2\\x85" + plain + "\xc2" + plain)
        << n;
  }
}

TEST(Log, EntriesStayOneLine) {
  Captured io;
  log_line("open in\njson: x\rEMAIL=forged\n");
  EXPECT_EQ(testing::messages(io.err()),
            std::vector<std::string>{"open in\\njson: x\\rEMAIL=forged"});
}

TEST(Causes, OnStandardErrorAndAfterTheEntriesInTheLog) {
  TempDir dir;
  std::string path = dir.path("info.log");
  {
    Captured io;
    set_program_name("tool");
    report_cause("before the log: a\nb");
    std::string err;
    ASSERT_EQ(set_logfile(path, err), 0);
    log_line("fixed entry");
    report_cause("the cause");
    EXPECT_EQ(io.err(), "tool: before the log: a\\nb\ntool: the cause\n");
  }
  reset_log();
  EXPECT_EQ(testing::messages(testing::read_file(path)),
            (std::vector<std::string>{"fixed entry", "the cause"}));
}

// Only what a file of its kind can be is read: a FIFO, device or directory
// is refused without blocking, and so is anything beyond the cap.
TEST(ReadFile, KindsAndCaps) {
  TempDir dir;
  std::string fifo = dir.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string big = dir.write("big", "");
  ASSERT_EQ(::truncate(big.c_str(), (1 << 20) + 1), 0);
  std::string exact = dir.write("exact", "");
  ASSERT_EQ(::truncate(exact.c_str(), 1 << 20), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "{}", 2), 2);
  ::close(fds[1]);
  std::string pipe = "/proc/self/fd/" + std::to_string(fds[0]);
  struct Case {
    std::string path;
    FileLimits limits;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {dir.write("plain", "a=b\n"), kSmallFile, 0, ""},
      {exact, kSmallFile, 0, ""},
      {big, kSmallFile, -1, big + ": larger than 1048576 bytes"},
      {big, kInputFile, 0, ""},
      {fifo, kSmallFile, -1, fifo + ": not a regular file but a FIFO"},
      {"/dev/zero", kSmallFile, -1,
       "/dev/zero: not a regular file but a device or other special file"},
      {"/dev/zero", kInputFile, -1,
       "/dev/zero: not a regular file but a device or other special file"},
      {dir.path(""), kInputFile, -1, dir.path("") + ": not a regular file but a directory"},
      {dir.path("missing"), kSmallFile, -1,
       "open " + dir.path("missing") + ": no such file or directory"},
      // A FIFO without a writer reads as empty; a pipe is read to its end.
      {fifo, kInputFile, 0, ""},
      {pipe, kInputFile, 0, ""},
  };
  for (const Case& c : cases) {
    std::string content, err;
    EXPECT_EQ(read_whole_file(c.path, c.limits, content, err), c.status) << c.path;
    EXPECT_EQ(err, c.err) << c.path;
    if (c.path == pipe) {
      EXPECT_EQ(content, "{}");
    }
  }
  ::close(fds[0]);
}

// In a child, so that the test process itself stays dumpable.
TEST(ProtectProcess, NotDumpableAndNoKeyLog) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("SSLKEYLOGFILE", "/tmp/keys", 1);
    protect_process();
    ::_exit(::prctl(PR_GET_DUMPABLE) == 0 && std::getenv("SSLKEYLOGFILE") == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ArgumentCount, CountsRawArguments) {
  {
    Captured io;
    std::string err;
    EXPECT_EQ(check_argument_count(2, err), -1);
    EXPECT_EQ(io.out(), "You must pass arguments, please call -h or --help for help\n");
    EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{"Wrong arguments"});
  }
  Captured io;
  std::string err;
  EXPECT_EQ(check_argument_count(3, err), 0);
  EXPECT_EQ(io.out(), "");
}

TEST(Log, EntriesGoToStandardErrorUntilTheFileIsOpen) {
  TempDir dir;
  std::string path = dir.write("info.log", "0123456789 an older and longer entry\n");
  {
    Captured io;
    log_line("before");
    std::string err;
    EXPECT_EQ(set_logfile(path, err), 0);
    log_line("after one");
    log_line("after two\n");
    EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{"before"});
  }
  reset_log();
  std::string log = testing::read_file(path);
  ASSERT_EQ(log.rfind("0123456789 an older and longer entry\n", 0), 0u) << log;
  EXPECT_EQ(testing::messages(log.substr(37)),
            (std::vector<std::string>{"after one", "after two"}));
}

TEST(Log, FileThatCannotBeOpenedIsReported) {
  TempDir dir;
  std::string path = dir.path("no-such-dir/info.log");
  Captured io;
  std::string err;
  EXPECT_EQ(set_logfile(path, err), -1);
  std::string text = "Error opening file: open " + path + ": no such file or directory";
  EXPECT_EQ(io.out(), text);
  EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{text});
  EXPECT_EQ(err, "cannot open the log file: open " + path + ": no such file or directory");
}

TEST(Paths, FixedPathsUnderARoot) {
  Paths p = TAVRIN_FIXED_PATHS("", "tavrin-query");
  EXPECT_EQ(p.client_conf, "/etc/tavrin/tavrin-client.conf");
  EXPECT_EQ(p.key_file, "/etc/omber/.keycloak.key");
  EXPECT_EQ(p.creds_file, "/etc/omber/.keycloak.conf");
  EXPECT_EQ(p.log_file, "/var/log/tavrin-query/info.log");
  EXPECT_EQ(Paths(TAVRIN_FIXED_PATHS(".", "tavrin-merge")).log_file,
            "./var/log/tavrin-merge/info.log");
}

}  // namespace
}  // namespace tavrin
