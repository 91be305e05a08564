/*
 * Checks the ownership and permission tests on the client's private directory and on its config
 * file. It also checks the exact messages, each of which names the command that would correct the
 * problem.
 */
#include "file_safety.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "test_helpers.h"

namespace tavrin {
namespace {

using testing::TempDir;

// Another user than the one running the tests.
constexpr uid_t kOtherUid = 65534;

// Looks up the account name of a uid, for building the expected ownership messages.
std::string name_of(uid_t uid) { return ::getpwuid(uid)->pw_name; }

TEST(CheckPrivateDirectory, RefusesWhatOthersControl) {
  TempDir dir;
  std::string d = dir.path("omber");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;
  };
  // A missing directory and one only the group can read both pass. Any write bit for group or
  // others, or a symbolic link in the directory's place, is refused. chmod runs after mkdir to set
  // the exact bits, since the umask can strip bits from mkdir's mode.
  std::vector<Case> cases = {
      {"missing", [] {}, ""},
      {"private", [&] { ::mkdir(d.c_str(), 0700); }, ""},
      {"readable by the group", [&] { ::mkdir(d.c_str(), 0750); }, ""},
      {"writable by the group",
       [&] {
         ::mkdir(d.c_str(), 0700);
         ::chmod(d.c_str(), 0770);
       },
       d + " is writable by group or others, run: chmod 700 " + d},
      {"writable by others",
       [&] {
         ::mkdir(d.c_str(), 0700);
         ::chmod(d.c_str(), 0702);
       },
       d + " is writable by group or others, run: chmod 700 " + d},
      {"a symbolic link",
       [&] {
         ::mkdir(dir.path("real").c_str(), 0700);
         EXPECT_EQ(::symlink(dir.path("real").c_str(), d.c_str()), 0);
       },
       d + " is a symbolic link, not a directory of its own; replace it with one (mkdir -m 700 " +
           d + ")"},
  };
  // Changing a file's owner needs root, so this case is added only when running as root.
  if (::geteuid() == 0) {
    cases.push_back({"owned by another user",
                     [&] {
                       ::mkdir(d.c_str(), 0700);
                       EXPECT_EQ(::chown(d.c_str(), kOtherUid, kOtherUid), 0);
                     },
                     d + " is owned by " + name_of(kOtherUid) + ", run: chown " +
                         name_of(::geteuid()) + " " + d});
  }
  for (const Case& c : cases) {
    // Both paths are removed before each case, so one case's directory or link does not reach the
    // next.
    std::filesystem::remove_all(d);
    std::filesystem::remove_all(dir.path("real"));
    c.make();
    std::string err;
    EXPECT_EQ(check_private_directory(d, err), c.cause.empty() ? 0 : -1) << c.name;
    EXPECT_EQ(err, c.cause) << c.name;
  }
}

TEST(ClientConfigProblems, NameWhoElseMayChangeIt) {
  TempDir dir;
  std::string conf = dir.write("tavrin-client.conf", "endpoint=http://127.0.0.1:1\n");
  std::string writable = conf + " is writable by group or others, run: chmod go-w " + conf;
  struct Case {
    mode_t mode;
    uid_t owner;
    std::vector<std::string> problems;
  };
  // Read access for group or others is accepted, while a write bit for either is reported.
  std::vector<Case> cases = {{0644, ::geteuid(), {}},
                             {0600, ::geteuid(), {}},
                             {0664, ::geteuid(), {writable}},
                             {0646, ::geteuid(), {writable}}};
  if (::geteuid() == 0) {
    std::string owned = conf + " is owned by " + name_of(kOtherUid) + ", run: chown root " + conf;
    cases.push_back({0644, kOtherUid, {owned}});
    // A file with both faults lists both problems, with the write bits first.
    cases.push_back({0666, kOtherUid, {writable, owned}});
  }
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(conf.c_str(), c.mode), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(conf.c_str(), c.owner, c.owner), 0);
    }
    EXPECT_EQ(client_config_problems(conf), c.problems) << std::oct << c.mode;
  }
  // A missing config file reports no problems.
  EXPECT_EQ(client_config_problems(dir.path("missing")), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavrin
