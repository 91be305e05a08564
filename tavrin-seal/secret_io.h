#pragma once

#include <string>
#include <string_view>

namespace tavrin::seal {

// Reads the password: from a terminal without echo, asked twice and compared; otherwise
// one line of standard input without its final line feed and a carriage return before it.
int read_password(const std::string& user, std::string& password, std::string& err);

// Fills buffer with bytes from the system's random source.
int random_bytes(unsigned char* buffer, size_t size, std::string& err);

// Creates the directory with mode 0700 when it is missing (parents 0755).
int make_private_directory(const std::string& dir, std::string& err);

// A file written beside its target, removed again unless moved into place.
class StagedFile {
 public:
  explicit StagedFile(std::string target) : target_(std::move(target)) {}
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Writes content with mode 0600 into a new file in the target's directory and
  // flushes it to disk.
  int write(std::string_view content, std::string& err);
  // Renames the written file over the target.
  int commit(std::string& err);

 private:
  std::string target_;
  std::string temp_;
};

// Flushes a directory's entries (the renames in it) to disk.
int sync_directory(const std::string& dir, std::string& err);

}  // namespace tavrin::seal
