#include "tavrin-seal/secret_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "c_handles.h"
#include "file_read.h"
#include "file_safety.h"
#include "unique_fd.h"
#include "wipe.h"

namespace tavrin::seal {

namespace {

// The sealed form of a longer password would not fit in a credentials line the tools read.
constexpr size_t kMaxPassword = size_t{32} * 1024;

// The terminal settings to put back when a signal ends or stops the run while echo is off,
// and the quiet ones to take up again when it goes on.
struct termios saved_termios;
struct termios quiet_termios;
volatile sig_atomic_t echo_is_off = 0;

void restore_and_reraise(int sig) {
  if (echo_is_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Stops with echo on, as the shell expects its terminal; armed again once continued, so that
// every later stop restores the terminal as well.
void restore_and_stop(int sig) {
  int saved_errno = errno;
  if (echo_is_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
  std::signal(sig, SIG_DFL);
  sigset_t this_signal;
  sigemptyset(&this_signal);
  sigaddset(&this_signal, sig);
  ::sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);
  std::raise(sig);
  std::signal(sig, restore_and_stop);
  errno = saved_errno;
}

// After fg the rest of the password is typed into a terminal that echoes again.
void quiet_again(int) {
  int saved_errno = errno;
  if (echo_is_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet_termios);
  errno = saved_errno;
}

// Turns the terminal's echo off for its lifetime, and back on at the end or on a signal.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
    for (int sig : kSignals) std::signal(sig, restore_and_reraise);
    quiet_termios = saved_termios;
    quiet_termios.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet_termios.c_lflag |= ECHONL;
    std::signal(SIGTSTP, restore_and_stop);
    std::signal(SIGCONT, quiet_again);
    echo_is_off = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet_termios) == 0;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (echo_is_off) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
    echo_is_off = 0;
    for (int sig : kSignals) std::signal(sig, SIG_DFL);
    std::signal(SIGTSTP, SIG_DFL);
    std::signal(SIGCONT, SIG_DFL);
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
};

// Reads up to and without the first line feed (a carriage return before it is dropped).
int read_line(const std::string& what, std::string& line, std::string& err) {
  line.clear();
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = file_error("read", "standard input", errno);
      return -1;
    }
    if (n == 0) return 0;
    if (c == '\n') break;
    if (line.size() == kMaxPassword) {
      err = "the " + what + " is longer than " + std::to_string(kMaxPassword) + " bytes";
      return -1;
    }
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return 0;
}

void prompt(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int read_password(const std::string& whose, const std::string& what, std::string& password,
                  std::string& err) {
  if (!::isatty(STDIN_FILENO)) return read_line(what, password, err);
  std::string again;
  {
    EchoOff quiet;
    std::string asked = what;
    if (!asked.empty())
      asked[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(asked[0])));
    prompt(asked + " of " + whose + ": ");
    if (read_line(what, password, err) != 0) return -1;
    prompt("The same " + what + " again: ");
    if (read_line(what, again, err) != 0) {
      wipe(password);
      return -1;
    }
  }
  bool same = password == again;
  wipe(again);
  if (same) return 0;
  wipe(password);
  err = "the two " + what + "s differ";
  return -1;
}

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

int make_private_directory(const std::string& dir, std::string& err) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    err = dir + " is not a directory";
    return -1;
  }
  std::string parent = directory_of(dir);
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

StagedFile::~StagedFile() {
  if (temp_exists_) ::unlink(temp_.c_str());
}

int StagedFile::write(std::string_view content, std::string& err) {
  std::string pattern = target_ + ".XXXXXX";
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) {
    err = file_error("create", target_ + ".XXXXXX", errno);
    return -1;
  }
  temp_ = pattern;
  temp_exists_ = true;
  if (::fchmod(fd.get(), 0600) != 0) {
    err = file_error("chmod", temp_, errno);
    return -1;
  }
  while (!content.empty()) {
    ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = file_error("write", temp_, errno);
      return -1;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd.get()) != 0) {
    err = file_error("fsync", temp_, errno);
    return -1;
  }
  if (::close(fd.release()) != 0) {
    err = file_error("close", temp_, errno);
    return -1;
  }
  return 0;
}

int StagedFile::commit(std::string& err) {
  struct stat st {};
  bool existed = ::lstat(target_.c_str(), &st) == 0;
  if (existed) {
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
  temp_exists_ = false;
  committed_ = existed ? Committed::No : Committed::Renamed;
  return 0;
}

int StagedFile::undo(std::string& err) {
  int status = 0;
  if (committed_ == Committed::Exchanged) {
    status = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
  } else if (committed_ == Committed::Renamed) {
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
  committed_ = Committed::No;
  return 0;
}

int remove_stale_copies(const std::string& target, std::string& err) {
  std::string dir = directory_of(target);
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
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) != 0) {
      err = file_error("remove", path, errno);
      return -1;
    }
  }
  return 0;
}

int sync_directory(const std::string& dir, std::string& err) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) {
    err = file_error("fsync", dir, errno);
    return -1;
  }
  return 0;
}

}  // namespace tavrin::seal
