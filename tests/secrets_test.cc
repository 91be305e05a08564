#include "tavrinClient/secrets.h"

#include "test_helpers.h"

namespace tavrin {
namespace {

TEST(SecretHold, HidesWhatIsHeldWhileItIs) {
  EXPECT_EQ(hide_secrets("a b&c"), "a b&c");
  SecretHold short_one("b");
  SecretHold hold("a b&c");
  // The longer secret first where two overlap; its form-encoded form too.
  EXPECT_EQ(hide_secrets("xa b&cx a+b%26c b"), "x[hidden]x [hidden] [hidden]");
  hold.hold("other");
  EXPECT_EQ(hide_secrets("a b&c other"), "a [hidden]&c [hidden]");
  hold.release();
  EXPECT_EQ(hide_secrets("other"), "other");
  SecretHold empty("");
  EXPECT_EQ(hide_secrets("text"), "text");
  EXPECT_EQ(hide_secrets(""), "");
}

}  // namespace
}  // namespace tavrin
