#include "process.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace tavrin {

namespace {

volatile std::sig_atomic_t stop_requested = 0;

extern "C" void note_stop(int signal) {
  if (stop_requested == 0) {
    stop_requested = signal;
    return;
  }
  // Asked twice: the default action, once this handler returns.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : std::array<int, 2>{SIGINT, SIGTERM}) {
    struct sigaction before {};
    ::sigaction(signal, &action, &before);
    // A signal the run was started ignoring (a background job's SIGINT) stays ignored.
    if (before.sa_handler == SIG_IGN) ::sigaction(signal, &before, nullptr);
  }
}

int stop_signal() { return stop_requested; }

const char* stop_signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

void protect_process() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::unsetenv("SSLKEYLOGFILE");
}

void give_back_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

int open_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return -1;
    if (opened != fd) {
      // A lower descriptor was free after all; this one is not needed.
      ::close(opened);
      return -1;
    }
  }
  return 0;
}

}  // namespace tavrin
