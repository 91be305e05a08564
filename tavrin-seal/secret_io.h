#pragma once

#include <string>
#include <string_view>

namespace tavrin::seal {

// Fills buffer with bytes from the system's random source.
int random_bytes(unsigned char* buffer, size_t size, std::string& err);

// Creates the directory with mode 0700 when it is missing (parents 0755).
int make_private_directory(const std::string& dir, std::string& err);

// A file written beside its target, removed again unless moved into place.
// After commit over an existing target the old file stays under the temporary name
// until undo or the end, so that a pair of files can be replaced together or not at all.
class StagedFile {
 public:
  explicit StagedFile(std::string target) : target_(std::move(target)) {}
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Writes content with mode 0600 into a new file in the target's directory and
  // flushes it to disk.
  int write(std::string_view content, std::string& err);
  // Puts the written file in place of the target: exchanged with a target that exists,
  // renamed to it otherwise.
  int commit(std::string& err);
  // Puts back what commit replaced (or removes what it created).
  int undo(std::string& err);

 private:
  std::string target_;
  std::string temp_;
  // Whether temp_ names a file (the written one, or the old one after an exchange).
  bool temp_exists_ = false;
  // What commit did: nothing, an exchange, or a plain rename.
  enum class Committed { No, Exchanged, Renamed } committed_ = Committed::No;
};

// Removes the temporary files that a run ended before it could clean up (killed, or the
// machine stopped) left beside target.
int remove_stale_copies(const std::string& target, std::string& err);

// Flushes a directory's entries (the renames in it) to disk.
int sync_directory(const std::string& dir, std::string& err);

}  // namespace tavrin::seal
