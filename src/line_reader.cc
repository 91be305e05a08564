/*
 * Splits a file or pipe into lines through one 64 KiB buffer. The window at_ to end_ holds the
 * bytes not yet handed out, and eof_ is set once a read returns nothing. A line that spans several
 * reads is assembled in the caller's string. A carriage return before a line feed is kept.
 */
#include "line_reader.h"

#include <cerrno>
#include <cstring>

#include "file_read.h"

namespace tavrin {

int LineReader::open(const std::string& path, std::string& err) {
  path_ = path;
  return open_input(path, true, fd_, err);
}

LineReader::Got LineReader::next(std::string& line, std::string& err) {
  line.clear();
  bool any = false;
  bool too_long = false;
  for (;;) {
    if (at_ < end_) {
      any = true;
      const char* start = buffer_ + at_;
      size_t left = end_ - at_;
      const void* found = std::memchr(start, '\n', left);
      size_t take =
          found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - start) : left;
      // Once a line is too long, the rest of it is still read through to its line feed, but
      // nothing more is held. The swap also releases the string's memory.
      if (!too_long && take > max_line_ - line.size()) {
        too_long = true;
        std::string().swap(line);
      }
      if (!too_long) line.append(start, take);
      // The line feed is consumed but not added to the line.
      at_ += found != nullptr ? take + 1 : take;
      if (found != nullptr) return too_long ? Got::TooLong : Got::Line;
      continue;
    }
    if (eof_) {
      // A last line without a line feed is still returned; after that, every call gives End.
      if (!any) return Got::End;
      return too_long ? Got::TooLong : Got::Line;
    }
    ssize_t n = ::read(fd_.get(), buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = file_error("read", path_, errno);
      return Got::Failed;
    }
    at_ = 0;
    end_ = static_cast<size_t>(n);
    eof_ = n == 0;
  }
}

}  // namespace tavrin
