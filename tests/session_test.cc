#include "tavrinClient/session.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include "test_helpers.h"

namespace tavrin {
namespace {

TEST(Session, TokenLifetime) {
  ClientArgs args;
  Session session(HttpLimits{}, args);
  EXPECT_FALSE(session.token_due());
  // Past the clock's range when added as it stands: clamped, it is far from due.
  session.set_token_lifetime(std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(session.token_due());
  session.set_token_lifetime(int64_t{10000000000});
  EXPECT_FALSE(session.token_due());
  session.set_token_lifetime(5);
  EXPECT_TRUE(session.token_due());
  session.set_token_lifetime(-1);
  EXPECT_FALSE(session.token_due());
  session.set_token_lifetime(std::numeric_limits<int64_t>::min());
  EXPECT_FALSE(session.token_due());
}

// The margin a session is given, not the default, decides when a token is due.
TEST(Session, RenewalMargin) {
  ClientArgs args;
  struct Case {
    std::chrono::milliseconds margin;
    int64_t lifetime;
    bool due;
  };
  const Case cases[] = {
      {std::chrono::milliseconds(0), 1, false},   {std::chrono::milliseconds(500), 1, false},
      {std::chrono::milliseconds(1500), 1, true}, {std::chrono::milliseconds(1500), 2, false},
      {Session::kRenewalMargin, 11, false},       {Session::kRenewalMargin, 10, true},
      {std::chrono::hours(1), 0, false},
  };
  for (const Case& c : cases) {
    Session session(HttpLimits{}, args, c.margin);
    session.set_token_lifetime(c.lifetime);
    EXPECT_EQ(session.token_due(), c.due) << c.margin.count() << " ms, " << c.lifetime << " s";
  }
}

}  // namespace
}  // namespace tavrin
