/*
 * Checks the sealing tool. get_args parses arguments, check_replaceable lets the key and
 * credentials files be replaced only with -force, and seal_files writes both files so that
 * load_stored_credentials reads the user and password back. Failure carries the exit status and
 * the cause text. Captured collects stdout and stderr so that each case can check what was
 * printed. The file tests run in a fresh TempDir, whose omber subdirectory exists only once a seal
 * has created it.
 */
#include <filesystem>

#include "credentials.h"
#include "tavrin-seal/run.h"
#include "test_helpers.h"

namespace tavrin::seal {
namespace {

using testing::Captured;
using testing::read_file;
using testing::TempDir;

// words is taken by value, so the char pointers into its strings stay valid for the whole call;
// the first word stands in for the program name.
int parse(std::vector<std::string> words, Args& args, Failure& failure) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return get_args(static_cast<int>(argv.size()), argv.data(), args, failure);
}

TEST(SealArgs, SealingNeedsOneUserCheckingNone) {
  struct Case {
    std::vector<std::string> words;
    // -1 when the run goes on; otherwise the status it ends with.
    int status;
    std::string complaint;
  };
  // sizeof counts the closing NUL, so the length is 65536 - 11 + 1 = 65526. With "Username=" and a
  // newline that makes a 65536-byte line, which is refused, while substr(1) gives 65535 bytes and
  // is accepted.
  const std::string long_user(64 * 1024 - sizeof "Username=\n" + 1, 'u');
  const Case cases[] = {
      {{"s", "-user", "admin"}, -1, ""},
      {{"s", "-user", "admin", "-force", "-keep-key"}, -1, ""},
      {{"s", "-check"}, -1, ""},
      {{"s", "-check", "-realm", "staff"}, -1, ""},
      // The version is answered whatever else is wrong.
      {{"s", "-version", "extra"}, -1, ""},
      {{"s", "-h"}, 0, ""},
      {{"s"}, 2, "-user or -client is required"},
      {{"s", "-client", "bot", "-login-realm", "staff", "-force"}, -1, ""},
      {{"s", "-user", "admin", "-client", "bot"}, 2, "-user and -client exclude each other"},
      {{"s", "-user", "admin", "-login-realm", "staff"}, 2, "-login-realm goes with -client only"},
      {{"s", "-client", "b\not"}, 2, "-client must not hold a line break"},
      {{"s", "-check", "-client", "bot"}, 2, "-check takes no other option"},
      {{"s", "-user", "admin", "extra"}, 2, "unexpected argument: extra"},
      {{"s", "-check", "-user", "admin"}, 2, "-check takes no other option"},
      {{"s", "-check", "-force"}, 2, "-check takes no other option"},
      {{"s", "-user", "admin", "-realm", "staff"}, 2, "-realm goes with -check only"},
      {{"s", "-user", "ad\nmin"}, 2, "-user must not hold a line break"},
      {{"s", "-user", "admin\r"}, 2, "-user must not hold a line break"},
      {{"s", "-user", long_user}, 2, "-user is too long"},
      {{"s", "-user", long_user.substr(1)}, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words).substr(0, 60));
    Args args;
    Failure failure;
    // Starting at -1 proves that a run which goes on leaves the status untouched. get_args returns
    // -1 whenever it ends the run, even for -h with status 0.
    failure.exit_status = -1;
    Captured io;
    EXPECT_EQ(parse(c.words, args, failure), c.status == -1 ? 0 : -1);
    EXPECT_EQ(failure.exit_status, c.status);
    // stdout stays empty in every case, -h and -version included, so whatever get_args prints goes
    // to stderr; a complaint is checked as the first line there.
    EXPECT_EQ(io.out(), "");
    if (!c.complaint.empty()) {
      EXPECT_TRUE(io.err().starts_with(c.complaint + "\n")) << io.err();
    }
  }
}

class SealFiles : public ::testing::Test {
 protected:
  TempDir dir;
  // Both sealed files sit under omber, which is not created here; the tests rely on seal_files
  // making it.
  Files files{dir.path("omber/.keycloak.key"), dir.path("omber/.keycloak.conf"),
              dir.path("tavrin-client.conf"), "", ""};

  Args user(bool force = false, bool keep_key = false) {
    Args args;
    args.user = "admin";
    args.force = force;
    args.keep_key = keep_key;
    return args;
  }
  // The user and password the tools would read from the two files.
  std::string stored() {
    Creds creds;
    std::string err;
    if (load_stored_credentials(files.key_file, files.creds_file, creds, err) != 0) return err;
    return creds.get_username() + ":" + creds.get_passwd();
  }
};

// Without -force neither file may be there; with -keep-key the key file is meant to be.
TEST_F(SealFiles, OnlyForceReplaces) {
  struct Case {
    bool key, creds, force, keep_key;
    std::string refusal;
  };
  const std::string key = files.key_file + " exists; give -force to replace it";
  const std::string creds = files.creds_file + " exists; give -force to replace it";
  // With -keep-key the key file may already exist but the credentials file may not. When both
  // exist without -force, the key file is named first.
  const Case cases[] = {
      {false, false, false, false, ""},   {true, false, false, false, key},
      {false, true, false, false, creds}, {true, true, false, false, key},
      {true, true, true, false, ""},      {true, false, false, true, ""},
      {true, true, false, true, creds},   {true, true, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << c.creds << c.force << c.keep_key);
    // Each case starts from an empty directory so that files written by the previous case cannot
    // change the outcome.
    std::filesystem::remove_all(dir.path("omber"));
    if (c.key) dir.write("omber/.keycloak.key", "k");
    if (c.creds) dir.write("omber/.keycloak.conf", "c");
    Failure failure;
    EXPECT_EQ(check_replaceable(user(c.force, c.keep_key), files, failure),
              c.refusal.empty() ? 0 : -1);
    EXPECT_EQ(failure.cause, c.refusal);
  }
}

TEST_F(SealFiles, TheToolsReadBackWhatWasSealed) {
  Failure failure;
  {
    Captured io;
    ASSERT_EQ(seal_files(user(), files, "pa:ss word", failure), 0) << failure.cause;
    EXPECT_EQ(io.out(), "Sealed the password of admin: key in " + files.key_file +
                            ", credentials in " + files.creds_file + "\n");
  }
  // A colon and a space inside the password survive the round trip, and the user is still read
  // apart from it.
  EXPECT_EQ(stored(), "admin:pa:ss word");
  // The password's text does not appear in the credentials file in the clear.
  EXPECT_EQ(read_file(files.creds_file).find("pa:ss"), std::string::npos);
  const std::string first_key = read_file(files.key_file);

  // -keep-key seals with the key there: a copy of it elsewhere still opens the new token.
  Captured io;
  ASSERT_EQ(seal_files(user(true, true), files, "second", failure), 0) << failure.cause;
  // -keep-key leaves the key file byte for byte as it was, while a plain -force at 441 writes a
  // new key.
  EXPECT_EQ(read_file(files.key_file), first_key);
  EXPECT_EQ(stored(), "admin:second");
  ASSERT_EQ(seal_files(user(true), files, "third", failure), 0) << failure.cause;
  EXPECT_NE(read_file(files.key_file), first_key);
  EXPECT_EQ(stored(), "admin:third");
  // No staged copy stays beside the two files.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path("omber")))
    ++entries;
  // Exactly the key and credentials files remain, so no temporary copy from staging was left
  // behind.
  EXPECT_EQ(entries, 2u);
}

// A refused seal writes nothing, and an existing pair still opens as before.
TEST_F(SealFiles, RefusedSealsLeaveTheFilesAsTheyWere) {
  Failure failure;
  {
    Captured io;
    // -keep-key with no key file is refused, and the cause says the option needs one.
    EXPECT_EQ(seal_files(user(false, true), files, "pw", failure), -1);
    EXPECT_EQ(failure.cause, "open " + files.key_file +
                                 ": no such file or directory (-keep-key needs the key file)");
    // An empty password is refused before anything is written; 462 shows that not even the omber
    // directory was made.
    EXPECT_EQ(seal_files(user(), files, "", failure), -1);
    EXPECT_EQ(failure.cause, "the password is empty; nothing was written");
    EXPECT_EQ(io.out(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path("omber")));

  Captured io;
  ASSERT_EQ(seal_files(user(), files, "old", failure), 0) << failure.cause;
  const std::string key = read_file(files.key_file);
  // A key file holding junk is refused under -keep-key instead of being used to seal.
  dir.write("omber/.keycloak.key", "not a key\n");
  EXPECT_EQ(seal_files(user(true, true), files, "new", failure), -1);
  EXPECT_TRUE(failure.cause.starts_with(files.key_file + " holds no valid key (")) << failure.cause;
  // The good key goes back in place so that stored() can open the pair again later in the test.
  dir.write("omber/.keycloak.key", key);

  // The credentials cannot be staged: the new key is not put in place either.
  Files elsewhere = files;
  elsewhere.creds_file = dir.path("missing/.keycloak.conf");
  // The credentials cannot be staged in a missing directory. The new key made under -force is then
  // not put in place: the key file and stored() still show the old seal.
  EXPECT_EQ(seal_files(user(true), elsewhere, "new", failure), -1);
  EXPECT_EQ(failure.cause, "open " + dir.path("missing") + ": no such file or directory" +
                               "; the existing files were left as they were");
  EXPECT_EQ(read_file(files.key_file), key);
  EXPECT_EQ(stored(), "admin:old");
}

}  // namespace
}  // namespace tavrin::seal
