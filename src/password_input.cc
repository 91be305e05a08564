#include "password_input.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "file_read.h"
#include "wipe.h"

namespace tavrin {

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

}  // namespace tavrin
