/*
 * Provides the file steps of sealing: random bytes, a private directory with its missing parents,
 * a file staged beside its target and then moved into place, removal of temporaries an interrupted
 * run left behind, and a directory flush. StagedFile records in temp_, temp_exists_ and committed_
 * what write and commit did, so undo can reverse an exchange or a fresh rename, and its destructor
 * removes whatever file temp_ still names. Every function returns 0 on success, or -1 with a
 * message in err.
 */
#include "tavrin-seal/secret_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "c_handles.h"
#include "file_read.h"
#include "file_safety.h"
#include "unique_fd.h"

namespace tavrin::seal {

// getrandom may return fewer bytes than asked, so the loop advances the buffer until size reaches
// 0; EINTR retries, and any other error ends the call with -1.
int random_bytes(unsigned char* buffer, size_t size, std::string& err) {
  while (size > 0) {
    ssize_t n = ::getrandom(buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = file_error("read", "the system's random source", errno);
      return -1;
    }
    buffer += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// A path that exists but is not a directory fails. A missing parent is created first, by
// recursion, and then set to 0755, so only the innermost new directory is private.
int make_private_directory(const std::string& dir, std::string& err) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    err = dir + " is not a directory";
    return -1;
  }
  std::string parent = directory_of(dir);
  // The parent != dir test ends the recursion at a path that is its own parent.
  if (parent != dir && ::stat(parent.c_str(), &st) != 0) {
    if (make_private_directory(parent, err) != 0) return -1;
    if (::chmod(parent.c_str(), 0755) != 0) {
      err = file_error("chmod", parent, errno);
      return -1;
    }
  }
  // The mode is set again after creation because the umask may have taken bits away.
  if (::mkdir(dir.c_str(), 0700) != 0 || ::chmod(dir.c_str(), 0700) != 0) {
    err = file_error("mkdir", dir, errno);
    return -1;
  }
  return 0;
}

// After an exchange, temp_ names the old target, so the replacement becomes final once the object
// goes away; after a failed write, temp_ names the unfinished copy.
StagedFile::~StagedFile() {
  if (temp_exists_) ::unlink(temp_.c_str());
}

int StagedFile::write(std::string_view content, std::string& err) {
  std::string pattern = target_ + ".XXXXXX";
  // mkostemp replaces the six X's with unique letters or digits and creates the file exclusively;
  // remove_stale_copies matches exactly this name shape.
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) {
    err = file_error("create", target_ + ".XXXXXX", errno);
    return -1;
  }
  // The name is recorded before any later step can fail, so from here on the destructor removes
  // the temporary.
  temp_ = pattern;
  temp_exists_ = true;
  if (::fchmod(fd.get(), 0600) != 0) {
    err = file_error("chmod", temp_, errno);
    return -1;
  }
  // Partial writes shrink the view until all of the content is written.
  while (!content.empty()) {
    ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = file_error("write", temp_, errno);
      return -1;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  // Content is flushed before close so that it is on disk before commit renames it over the
  // target.
  if (::fsync(fd.get()) != 0) {
    err = file_error("fsync", temp_, errno);
    return -1;
  }
  // release hands the descriptor to close, so UniqueFd does not close it a second time; an error
  // from close is reported as well.
  if (::close(fd.release()) != 0) {
    err = file_error("close", temp_, errno);
    return -1;
  }
  return 0;
}

int StagedFile::commit(std::string& err) {
  struct stat st {};
  // lstat makes a symlink at the target count as existing; the link itself is exchanged, not
  // followed.
  bool existed = ::lstat(target_.c_str(), &st) == 0;
  if (existed) {
    // RENAME_EXCHANGE swaps the two names atomically: the new content becomes the target and the
    // old file stays under temp_, so temp_exists_ stays true and undo can swap them back.
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
      committed_ = Committed::Exchanged;
      return 0;
    }
    // A file system without exchange gets the plain rename, which cannot be undone.
    if (errno != EINVAL && errno != ENOSYS) {
      err = file_error("rename", temp_, errno);
      return -1;
    }
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    err = file_error("rename", temp_, errno);
    return -1;
  }
  // A plain rename over an existing target leaves committed_ at No, because the old file is gone
  // and undo has nothing to restore; a newly created target is Renamed and can be moved back.
  temp_exists_ = false;
  committed_ = existed ? Committed::No : Committed::Renamed;
  return 0;
}

int StagedFile::undo(std::string& err) {
  int status = 0;
  if (committed_ == Committed::Exchanged) {
    // Swapping again puts the old file back at target_ and the new one under temp_, where the
    // destructor removes it.
    status = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
  } else if (committed_ == Committed::Renamed) {
    // Moves the created file back to the temporary name, so no target is left and the destructor
    // deletes the file.
    status = ::rename(target_.c_str(), temp_.c_str());
    temp_exists_ = status == 0;
  } else {
    err = target_ + ": the file system cannot exchange files, so the old one is gone";
    return -1;
  }
  if (status != 0) {
    err = file_error("rename", target_, errno);
    return -1;
  }
  // Once an undo succeeds, a second undo reports an error instead of swapping back.
  committed_ = Committed::No;
  return 0;
}

int remove_stale_copies(const std::string& target, std::string& err) {
  std::string dir = directory_of(target);
  // Example: for /etc/x/key the prefix is "key.", so "key.a1B2c3" is removed while "key.bak" and
  // "key.a1B2c3.old" are kept. A target without a slash gives npos + 1 == 0, and the whole name is
  // used.
  std::string prefix = target.substr(target.rfind('/') + 1) + ".";
  DirHandle listing(::opendir(dir.c_str()));
  if (!listing) {
    err = file_error("open", dir, errno);
    return -1;
  }
  while (const struct dirent* entry = ::readdir(listing.get())) {
    std::string_view name(entry->d_name);
    // The names StagedFile::write makes: the target's, a dot and six letters or digits.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    std::string_view suffix = name.substr(prefix.size());
    bool made_suffix = std::all_of(suffix.begin(), suffix.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0;
    });
    if (!made_suffix) continue;
    std::string path = dir + "/" + std::string(name);
    struct stat st {};
    // Only regular files are removed. Symlinks and directories with a matching name, and entries
    // gone since the listing, are skipped.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) != 0) {
      err = file_error("remove", path, errno);
      return -1;
    }
  }
  return 0;
}

// A rename reaches the disk only once the directory's entries are flushed, so this is called after
// the renames.
int sync_directory(const std::string& dir, std::string& err) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) {
    err = file_error("fsync", dir, errno);
    return -1;
  }
  return 0;
}

}  // namespace tavrin::seal
