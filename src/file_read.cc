#include "file_read.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "unicode.h"
#include "unique_fd.h"

namespace tavrin {

std::string file_error(std::string_view operation, std::string_view path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = ascii_lower(text[0]);
  return std::string(operation) + " " + std::string(path) + ": " + text;
}

namespace {

// Opens path as open_input does and gives its status.
int open_checked(const std::string& path, bool allow_pipe, UniqueFd& fd, struct stat& st,
                 std::string& err) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    err = file_error("open", path, errno);
    return -1;
  }
  if (::fstat(fd.get(), &st) != 0) {
    err = file_error("stat", path, errno);
    return -1;
  }
  bool pipe = S_ISFIFO(st.st_mode);
  if (!S_ISREG(st.st_mode) && !(pipe && allow_pipe)) {
    const char* kind = S_ISDIR(st.st_mode) ? "a directory"
                       : pipe              ? "a FIFO"
                                           : "a device or other special file";
    err = path + ": not a regular file but " + kind;
    return -1;
  }
  // A pipe is read as it comes, waiting for its writer.
  if (pipe) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return 0;
}

}  // namespace

int open_input(const std::string& path, bool allow_pipe, UniqueFd& fd, std::string& err) {
  struct stat st {};
  return open_checked(path, allow_pipe, fd, st, err);
}

int read_whole_file(const std::string& path, const FileLimits& limits, std::string& content,
                    std::string& err) {
  content.clear();
  UniqueFd fd;
  struct stat st {};
  if (open_checked(path, limits.allow_pipe, fd, st, err) != 0) return -1;
  std::string too_large = path + ": larger than " + std::to_string(limits.max_bytes) + " bytes";
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limits.max_bytes) {
    err = too_large;
    return -1;
  }
  if (S_ISREG(st.st_mode)) content.reserve(static_cast<size_t>(st.st_size));
  char buffer[8192];
  int status = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = file_error("read", path, errno);
      status = -1;
      break;
    }
    if (n == 0) break;
    // A file that grows while read, or a pipe, stops at the cap as well.
    if (static_cast<size_t>(n) > limits.max_bytes - content.size()) {
      err = too_large;
      status = -1;
      break;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  // The buffer may have held a key or a sealed password.
  OPENSSL_cleanse(buffer, sizeof buffer);
  return status;
}

}  // namespace tavrin
