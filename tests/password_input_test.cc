/*
 * Tests read_password with standard input replaced by an in-memory file. One line is read, up to
 * its line feed, and a single carriage return at its end is dropped. A line of more than 32768
 * bytes is refused, and the message names the kind of secret given as the second argument.
 */
#include "password_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "test_helpers.h"
#include "unique_fd.h"

namespace tavrin {
namespace {

// Standard input reads the given text (not a terminal) while the object lives.
class StdinFrom {
 public:
  // The text is written to a memfd and rewound to offset 0 before being placed on descriptor 0, so
  // reading starts at the beginning of the text. saved_ keeps the real standard input for the
  // destructor to put back, which is why copying is deleted.
  explicit StdinFrom(const std::string& text) : saved_(::dup(STDIN_FILENO)) {
    UniqueFd file(::memfd_create("stdin", MFD_CLOEXEC));
    if (!file.valid() || ::write(file.get(), text.data(), text.size()) < 0 ||
        ::lseek(file.get(), 0, SEEK_SET) != 0 || ::dup2(file.get(), STDIN_FILENO) < 0) {
      ADD_FAILURE() << "cannot give standard input";
    }
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;
  ~StdinFrom() { ::dup2(saved_.get(), STDIN_FILENO); }

 private:
  UniqueFd saved_;
};

TEST(ReadPassword, OneLineOfStandardInput) {
  // 32 * 1024 = 32768 bytes, the longest password accepted; one byte more is refused below.
  const std::string longest(size_t{32} * 1024, 'p');
  struct Case {
    std::string input;
    std::string password;
  };
  const Case cases[] = {
      {"secret\nsecond line\n", "secret"},
      {"secret\r\n", "secret"},
      // Only the carriage return at the end goes; one inside is the password's.
      {"se\rcret\r\r\n", "se\rcret\r"},
      {"no line feed", "no line feed"},
      {"\n", ""},
      {"", ""},
      {" spaced \n", " spaced "},
      {longest + "\n", longest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    StdinFrom in(c.input);
    // Starting from "old" shows that the result replaces the variable, even when the input is
    // empty.
    std::string password = "old";
    std::string err;
    EXPECT_EQ(read_password("alice", "password", password, err), 0) << err;
    EXPECT_EQ(password, c.password);
  }
  StdinFrom in(longest + "p\n");
  std::string password, err;
  EXPECT_EQ(read_password("alice", "password", password, err), -1);
  EXPECT_EQ(err, "the password is longer than 32768 bytes");
  StdinFrom again(longest + "s\n");
  EXPECT_EQ(read_password("client bot", "secret", password, err), -1);
  EXPECT_EQ(err, "the secret is longer than 32768 bytes");
}

}  // namespace
}  // namespace tavrin
