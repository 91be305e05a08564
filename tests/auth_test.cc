/*
 * Checks that expires_in decodes to whole seconds from 0 up to Session::kMaxTokenLifetime, which
 * 86400 reaches: fractions are cut, negatives and tiny values give 0, larger or overflowing
 * numbers give the limit, and a string, true or null gives 0.
 */
#include "tavrinClient/auth.h"

#include <cstdint>

#include "test_helpers.h"

namespace tavrin {
namespace {

TEST(AuthData, LifetimeIsClampedToWholeSecondsUpToADay) {
  const int64_t day = Session::kMaxTokenLifetime;
  struct Case {
    const char* expires_in;
    int64_t seconds;
  };
  const Case cases[] = {
      {"300", 300},
      {"1", 1},
      {"0", 0},
      {"-5", 0},
      {"-9223372036854775808", 0},
      {"300.9", 300},
      {"3e2", 300},
      {"0.5", 0},
      {"86400", day},
      {"86401", day},
      {"10000000000", day},
      {"1e10", day},
      {"9223372036854775807", day},
      {"18446744073709551616", day},
      {"1e400", day},
      {"-1e400", 0},
      {"1e-400", 0},
      {"\"300\"", 0},
      {"true", 0},
      {"null", 0},
  };
  for (const Case& c : cases) {
    AuthData auth;
    // Each case is spliced in as raw JSON text, so every one must still decode with a 0 result and
    // keep access_token.
    std::string text = std::string(R"({"access_token":"t","expires_in":)") + c.expires_in + "}";
    ASSERT_EQ(decode_json(text, auth), 0) << c.expires_in;
    EXPECT_EQ(auth.Expires_in, c.seconds) << c.expires_in;
    EXPECT_EQ(auth.Access_token, "t") << c.expires_in;
  }
}

}  // namespace
}  // namespace tavrin
