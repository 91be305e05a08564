#include "process.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tavrin {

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
