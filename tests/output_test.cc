/*
 * Tests log_line, report_cause and the log file. Until set_logfile opens a file, log entries go to
 * standard error; afterwards they are appended to the file. report_cause writes to standard error
 * with the program name as prefix and also adds an entry to the log. Line breaks inside a message
 * are escaped, so each entry stays on one line. reset_log is called before the file is read back.
 */
#include "output.h"

#include "test_helpers.h"

namespace tavrin {
namespace {

using testing::Captured;
using testing::TempDir;

TEST(Log, EntriesStayOneLine) {
  Captured io;
  // Each "\n" or "\r" inside the message becomes a two-character escape and the trailing line feed
  // is dropped, so no text can appear as an entry of its own.
  log_line("open in\njson: x\rEMAIL=forged\n");
  EXPECT_EQ(testing::messages(io.err()),
            std::vector<std::string>{"open in\\njson: x\\rEMAIL=forged"});
}

TEST(Causes, OnStandardErrorAndAfterTheEntriesInTheLog) {
  TempDir dir;
  std::string path = dir.path("info.log");
  {
    Captured io;
    // The program name is process-wide state and prefixes every cause written to standard error.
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

TEST(Log, EntriesGoToStandardErrorUntilTheFileIsOpen) {
  TempDir dir;
  // The older entry is 37 bytes, counting its line feed. substr(37) below skips it, which shows
  // the file was appended to; because the entry is longer than the new ones, an overwrite from the
  // start would leave its tail behind.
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
  // When set_logfile fails, the open error goes to standard output without a line feed and into
  // the log on standard error, while err gets a differently worded cause.
  std::string path = dir.path("no-such-dir/info.log");
  Captured io;
  std::string err;
  EXPECT_EQ(set_logfile(path, err), -1);
  std::string text = "Error opening file: open " + path + ": no such file or directory";
  EXPECT_EQ(io.out(), text);
  EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{text});
  EXPECT_EQ(err, "cannot open the log file: open " + path + ": no such file or directory");
}

}  // namespace
}  // namespace tavrin
