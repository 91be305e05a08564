#pragma once

#include <cstddef>
#include <string>

#include "unique_fd.h"

namespace tavrin {

// Reads a file or a pipe one line at a time, holding only the line being read,
// so that a file of any length is read in the memory of its longest line.
class LineReader {
 public:
  enum class Got { Line, TooLong, End, Failed };

  // Lines longer than max_line bytes are passed over, not held.
  explicit LineReader(size_t max_line) : max_line_(max_line) {}

  // Opens a regular file or a pipe, as read_whole_file opens its input; -1
  // with the cause in err.
  int open(const std::string& path, std::string& err);

  // The next line without its line feed (the last may lack one): Line;
  // TooLong for a line over max_line bytes, of which line keeps nothing;
  // End after the last; Failed with the cause in err.
  Got next(std::string& line, std::string& err);

 private:
  size_t max_line_;
  std::string path_;
  UniqueFd fd_;
  char buffer_[65536] = {};
  size_t at_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
};

}  // namespace tavrin
