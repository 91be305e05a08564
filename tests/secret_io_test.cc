/*
 * Checks the file helpers behind sealing. StagedFile writes into a temporary file beside its
 * target, and commit renames that file into place with mode 0600; over an existing target the old
 * file is kept aside until the object is destroyed, so undo can put it back or remove a new
 * target. Destroying a StagedFile that was never committed removes the temporary.
 * remove_stale_copies deletes leftover temporaries of one target, and make_private_directory
 * creates a 0700 directory with 0755 parents.
 */
#include "tavrin-seal/secret_io.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "test_helpers.h"

namespace tavrin::seal {
namespace {

using testing::read_file;
using testing::TempDir;

// dir.path("") names the temporary directory itself, so this lists everything in it.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Only the permission bits, setuid, setgid and sticky included, are compared; the zeroed struct
  // makes a failed stat give 0 after the expectation reports it.
  return st.st_mode & 07777;
}

// A new target is written under a temporary name and renamed; nothing else stays.
TEST(StagedFile, NewTargetIsRenamedOrRemoved) {
  TempDir dir;
  const std::string target = dir.path("creds");
  std::string err;
  {
    StagedFile file(target);
    ASSERT_EQ(file.write("new", err), 0) << err;
    // Before commit the temporary is the only entry, and the target does not exist yet.
    EXPECT_EQ(names_in(dir.path("")).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_EQ(file.commit(err), 0) << err;
  }
  EXPECT_EQ(names_in(dir.path("")), std::set<std::string>{"creds"});
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);

  std::filesystem::remove(target);
  {
    StagedFile file(target);
    ASSERT_EQ(file.write("new", err), 0) << err;
    ASSERT_EQ(file.commit(err), 0) << err;
    // Undoing the commit of a target that did not exist before removes it again.
    ASSERT_EQ(file.undo(err), 0) << err;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  EXPECT_EQ(names_in(dir.path("")), std::set<std::string>{});

  {
    StagedFile file(target);
    ASSERT_EQ(file.write("never committed", err), 0) << err;
  }
  EXPECT_EQ(names_in(dir.path("")), std::set<std::string>{});
}

// Over an existing target the old file stays until the end, so that undo can put it back.
TEST(StagedFile, ReplacedTargetCanBePutBack) {
  TempDir dir;
  const std::string target = dir.write("creds", "old");
  std::string err;
  {
    StagedFile file(target);
    ASSERT_EQ(file.write("new", err), 0) << err;
    ASSERT_EQ(file.commit(err), 0) << err;
    EXPECT_EQ(read_file(target), "new");
    // After committing over an existing file there are two entries: the new target and the old
    // file kept aside for undo.
    EXPECT_EQ(names_in(dir.path("")).size(), 2u);
    ASSERT_EQ(file.undo(err), 0) << err;
    EXPECT_EQ(read_file(target), "old");
  }
  EXPECT_EQ(names_in(dir.path("")), std::set<std::string>{"creds"});
  EXPECT_EQ(read_file(target), "old");
  {
    StagedFile file(target);
    ASSERT_EQ(file.write("new", err), 0) << err;
    ASSERT_EQ(file.commit(err), 0) << err;
  }
  // Committed and destroyed without undo, the object removes the old file it kept and leaves only
  // the new target.
  EXPECT_EQ(names_in(dir.path("")), std::set<std::string>{"creds"});
  EXPECT_EQ(read_file(target), "new");
}

TEST(StagedFile, UnwritableDirectoryIsTheCause) {
  TempDir dir;
  StagedFile file(dir.path("missing/creds"));
  std::string err;
  EXPECT_EQ(file.write("x", err), -1);
  // The cause names the mkstemp-style template, the target plus ".XXXXXX", with the system error
  // in lower case.
  EXPECT_EQ(err, "create " + dir.path("missing/creds") + ".XXXXXX: no such file or directory");
}

// Only names a staged file of this target could have are removed.
TEST(RemoveStaleCopies, OnlyTheTargetsTemporaryNames) {
  TempDir dir;
  for (const char* name : {"creds", "creds.Ab12z9", "creds.000000", "creds.abc12", "creds.abc1234",
                           "creds.ab-123", "creds.ab.123", "other.abc123", "xcreds.abc123"}) {
    dir.write(name, "x");
  }
  std::filesystem::create_directory(dir.path("creds.dir123"));
  std::filesystem::create_symlink(dir.path("creds"), dir.path("creds.lnk123"));
  std::string err;
  // Only regular files named the target, a dot and exactly six letters or digits are removed. Five
  // or seven characters, a dash or dot among them, another base name, a directory or a symlink all
  // stay.
  ASSERT_EQ(remove_stale_copies(dir.path("creds"), err), 0) << err;
  EXPECT_EQ(names_in(dir.path("")),
            (std::set<std::string>{"creds", "creds.abc12", "creds.abc1234", "creds.ab-123",
                                   "creds.ab.123", "other.abc123", "xcreds.abc123", "creds.dir123",
                                   "creds.lnk123"}));

  EXPECT_EQ(remove_stale_copies(dir.path("gone/creds"), err), -1);
  // The cause names the directory that could not be opened, not the target.
  EXPECT_EQ(err, "open " + dir.path("gone") + ": no such file or directory");
}

// The umask takes no bit from the private directory; the parents made for it are 0755.
TEST(MakePrivateDirectory, ModesWhateverTheUmask) {
  TempDir dir;
  // A umask of 0277 would leave only owner-read. It is restored before any assertion so that a
  // failure cannot leave it changed for later tests.
  mode_t old_mask = ::umask(0277);
  std::string err;
  int made = make_private_directory(dir.path("a/b/c"), err);
  ::umask(old_mask);
  ASSERT_EQ(made, 0) << err;
  EXPECT_EQ(mode_of(dir.path("a")), 0755u);
  EXPECT_EQ(mode_of(dir.path("a/b")), 0755u);
  EXPECT_EQ(mode_of(dir.path("a/b/c")), 0700u);

  // One that is there is left as it is.
  ::chmod(dir.path("a/b/c").c_str(), 0750);
  EXPECT_EQ(make_private_directory(dir.path("a/b/c"), err), 0) << err;
  // A directory that already exists keeps its own mode, 0750 here.
  EXPECT_EQ(mode_of(dir.path("a/b/c")), 0750u);

  dir.write("file", "");
  EXPECT_EQ(make_private_directory(dir.path("file"), err), -1);
  // An existing path that is not a directory is refused and named in the cause.
  EXPECT_EQ(err, dir.path("file") + " is not a directory");
}

}  // namespace
}  // namespace tavrin::seal
