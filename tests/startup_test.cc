#include "startup.h"

#include "paths.h"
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

TEST(Paths, FixedPathsUnderARoot) {
  Paths p = TAVRIN_FIXED_PATHS("", "tavrin-query");
  EXPECT_EQ(p.client_conf, "/etc/tavrin/tavrin-client.conf");
  EXPECT_EQ(p.key_file, "/etc/omber/.keycloak.key");
  EXPECT_EQ(p.creds_file, "/etc/omber/.keycloak.conf");
  EXPECT_EQ(p.log_file, "/var/log/tavrin-query/info.log");
  EXPECT_EQ(Paths(TAVRIN_FIXED_PATHS(".", "tavrin-merge")).log_file,
            "./var/log/tavrin-merge/info.log");
}

}  // namespace
}  // namespace tavrin
