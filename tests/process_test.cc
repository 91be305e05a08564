#include "process.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "test_helpers.h"

namespace tavrin {
namespace {

// In a child, so that the test process itself stays dumpable.
TEST(ProtectProcess, NotDumpableAndNoKeyLog) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("SSLKEYLOGFILE", "/tmp/keys", 1);
    protect_process();
    ::_exit(::prctl(PR_GET_DUMPABLE) == 0 && std::getenv("SSLKEYLOGFILE") == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tavrin
