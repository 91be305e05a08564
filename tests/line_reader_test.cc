/*
 * Tests LineReader, which reads a file line by line under a byte cap and reports each step as a
 * line, TooLong, End or Failed. Through read_all, the tests cover empty and final lines, the cap's
 * exact edge, and open errors.
 */
#include "line_reader.h"

#include "test_helpers.h"

namespace tavrin {
namespace {

// The collected lines, with each over-long line replaced by a placeholder so its position stays
// visible.
struct Read {
  std::vector<std::string> lines;
  size_t too_long = 0;
};

// After TooLong the line must be empty and reading goes on with the following line. Failed is
// recorded as a test failure and stops the loop.
Read read_all(const std::string& path, size_t max_line) {
  LineReader reader(max_line);
  std::string err;
  EXPECT_EQ(reader.open(path, err), 0) << err;
  Read out;
  std::string line;
  for (;;) {
    LineReader::Got got = reader.next(line, err);
    if (got == LineReader::Got::End) break;
    EXPECT_NE(got, LineReader::Got::Failed) << err;
    if (got == LineReader::Got::Failed) break;
    if (got == LineReader::Got::TooLong) {
      ++out.too_long;
      EXPECT_EQ(line, "");
      out.lines.emplace_back("<too long>");
      continue;
    }
    out.lines.push_back(line);
  }
  return out;
}

// With a cap of 100, a 100-byte line is returned and a 101-byte one is TooLong. A final line
// without a line feed is still returned, empty lines count, and carriage returns and arbitrary
// bytes are kept as written.
TEST(LineReader, LinesAsWrittenAndTheLongOnesPassedOver) {
  const std::string big(200000, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"one line without a line feed", "a", {"a"}},
      {"empty lines count", "\n\na\n", {"", "", "a"}},
      {"a line across reads", big + "\nb\n", {"<too long>", "b"}},
      {"a line at the cap",
       std::string(100, 'y') + "\n" + std::string(101, 'z'),
       {std::string(100, 'y'), "<too long>"}},
      {"carriage returns and bytes kept", "a\r\n\x01\xff\n", {"a\r", "\x01\xff"}},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    // The 200000-byte case uses a cap of 1000, and "b" coming through intact shows the rest of the
    // long line is skipped.
    Read read = read_all(dir.write("in", c.text),
                         c.name == std::string("a line across reads") ? 1000 : 100);
    EXPECT_EQ(read.lines, c.lines) << c.name;
  }
  // Lines far longer than the buffer are read whole below the cap.
  EXPECT_EQ(read_all(dir.write("big", big + "\n" + big), big.size()).lines,
            (std::vector<std::string>{big, big}));
}

// A missing file gives "open <path>: no such file or directory", and the directory itself
// (dir.path("")) is refused as not a regular file.
TEST(LineReader, OpenRefusesWhatReadWholeFileRefuses) {
  testing::TempDir dir;
  LineReader reader(100);
  std::string err;
  EXPECT_EQ(reader.open(dir.path("missing"), err), -1);
  EXPECT_EQ(err, "open " + dir.path("missing") + ": no such file or directory");
  EXPECT_EQ(reader.open(dir.path(""), err), -1);
  EXPECT_NE(err.find("not a regular file but a directory"), std::string::npos) << err;
}

}  // namespace
}  // namespace tavrin
