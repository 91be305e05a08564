#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// The error text of a failed file operation, as "open PATH: no such file or directory".
std::string file_error(std::string_view operation, std::string_view path, int err);

// What a file read accepts: at most max_bytes, and a pipe besides a regular file when allowed.
struct FileLimits {
  size_t max_bytes;
  bool allow_pipe;
};
// The client configuration, the key file and the credentials file.
constexpr FileLimits kSmallFile{size_t{1} << 20, false};
// The update tool's input, which may also come through a pipe ("-filename /dev/stdin").
constexpr FileLimits kInputFile{size_t{64} << 20, true};

class UniqueFd;

// Opens a file for reading without blocking: a FIFO, a device or a directory
// is refused, a pipe accepted when allow_pipe, and then read blocking. -1 with
// the cause in err, as read_whole_file words it.
int open_input(const std::string& path, bool allow_pipe, UniqueFd& fd, std::string& err);

// Reads a whole file within limits, opened without blocking: a FIFO, a device
// or a directory is refused (a pipe is read when allowed), and so is a file
// larger than the cap. -1 with the cause in err ("open PATH: no such file or
// directory", "PATH: not a regular file but a FIFO", "PATH: larger than N bytes").
int read_whole_file(const std::string& path, const FileLimits& limits, std::string& content,
                    std::string& err);

}  // namespace tavrin
