#include "file_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include "test_helpers.h"

namespace tavrin {
namespace {

using testing::TempDir;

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

}  // namespace
}  // namespace tavrin
