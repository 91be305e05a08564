#include "startup.h"

#include "test_helpers.h"

namespace tavrin {
namespace {

using testing::Captured;

TEST(ArgumentCount, CountsRawArguments) {
  {
    Captured io;
    std::string err;
    EXPECT_EQ(check_argument_count(2, err), -1);
    EXPECT_EQ(io.out(), "You must pass arguments, please call -h or --help for help\n");
    EXPECT_EQ(testing::messages(io.err()), std::vector<std::string>{"Wrong arguments"});
  }
  Captured io;
  std::string err;
  EXPECT_EQ(check_argument_count(3, err), 0);
  EXPECT_EQ(io.out(), "");
}

}  // namespace
}  // namespace tavrin
