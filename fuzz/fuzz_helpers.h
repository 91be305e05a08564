/*
 * Gives the fuzz targets a check that aborts with the failed expression, a file held in memory
 * that path-taking readers can open, and a UTF-8 shape check. MemFile writes its content in the
 * constructor and then only hands out a /proc path naming its own descriptor, so that path is
 * usable while the object holds fd_.
 */
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "unique_fd.h"

namespace tavrin::fuzzing {

// Stops the run with a message when an expected property does not hold.
#define FUZZ_CHECK(condition)                                                             \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

// A file held in memory, reachable by path, for the readers that take a path.
class MemFile {
 public:
  // Empty content leaves an empty file; a failed memfd_create aborts the run before any write.
  explicit MemFile(std::string_view content) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
    FUZZ_CHECK(fd_.valid());
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at done; a return of 0 or -1
    // aborts rather than spinning.
    while (done < content.size()) {
      ssize_t n = ::write(fd_.get(), content.data() + done, content.size() - done);
      FUZZ_CHECK(n > 0);
      done += static_cast<size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_.get());
  }
  const std::string& path() const { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

inline bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte sets the sequence length, e.g. 0xE2 gives 3; a stray continuation byte such as
    // 0x80 gives 0 and fails.
    size_t len = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 0;
    // A sequence cut off by the end of the text fails, e.g. a lone 0xC3 as the last byte.
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace tavrin::fuzzing
