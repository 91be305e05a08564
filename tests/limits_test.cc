/*
 * Tests read_http_limits, which fills HttpLimits from a file of whitespace-separated numbers, and
 * run_renewal_margin, which reads a renewal margin in milliseconds from the path named in Paths.
 */
#include "tavrinClient/limits.h"

#include <chrono>

#include "tavrinClient/session.h"
#include "test_helpers.h"

namespace tavrin {
namespace {

using testing::TempDir;

// The cases bear out the positions: the first number is connect_seconds and the fourth is
// total_seconds. Six numbers also set listed_records from the fifth ("1 2 3 4 5 6" gives 5). Tabs
// and line feeds separate like spaces. Five or three numbers, a zero, a negative or a word return
// -1.
TEST(ReadHttpLimits, FourOrSixPositiveNumbers) {
  TempDir dir;
  struct Case {
    const char* text;
    int status;
    long connect, total;
    size_t records;
  };
  // A default-built HttpLimits is the reference for what a refused file must leave untouched.
  const HttpLimits defaults;
  const Case cases[] = {
      {"1 2 3 4\n", 0, 1, 4, defaults.listed_records},
      {"1\t2\n3 4 5 6", 0, 1, 4, 5},
      // Neither four nor six.
      {"1 2 3 4 5", -1, defaults.connect_seconds, defaults.total_seconds, defaults.listed_records},
      {"1 2 3", -1, defaults.connect_seconds, defaults.total_seconds, defaults.listed_records},
      {"1 2 0 4", -1, defaults.connect_seconds, defaults.total_seconds, defaults.listed_records},
      {"1 2 -3 4", -1, defaults.connect_seconds, defaults.total_seconds, defaults.listed_records},
      {"one 2 3 4", -1, defaults.connect_seconds, defaults.total_seconds, defaults.listed_records},
  };
  for (const Case& c : cases) {
    // A fresh limits object for each case shows that a failed read changes no member, not even
    // those parsed before the bad number.
    HttpLimits limits;
    EXPECT_EQ(read_http_limits(dir.write("limits", c.text), limits), c.status) << c.text;
    EXPECT_EQ(limits.connect_seconds, c.connect) << c.text;
    EXPECT_EQ(limits.total_seconds, c.total) << c.text;
    EXPECT_EQ(limits.listed_records, c.records) << c.text;
  }
  HttpLimits limits;
  EXPECT_EQ(read_http_limits(dir.path("missing"), limits), -1);
}

// The installed programs name no margin file and keep the default margin; a
// test build's file gives milliseconds, and a file it cannot use changes nothing.
TEST(RunRenewalMargin, TheFileOnlyInTestBuilds) {
  // Zero is an accepted margin. A negative, a word or an empty file each fall back to
  // Session::kRenewalMargin.
  TempDir dir;
  struct Case {
    const char* text;
    std::chrono::milliseconds margin;
  };
  const Case cases[] = {
      {"250\n", std::chrono::milliseconds(250)},
      {"0", std::chrono::milliseconds(0)},
      {"-1", Session::kRenewalMargin},
      {"soon", Session::kRenewalMargin},
      {"", Session::kRenewalMargin},
  };
  for (const Case& c : cases) {
    Paths paths;
    paths.renewal_margin = dir.write("margin", c.text);
    EXPECT_EQ(run_renewal_margin(paths), c.margin) << c.text;
  }
  // The paths from TAVRIN_FIXED_PATHS name no margin file, so the default holds.
  Paths installed = TAVRIN_FIXED_PATHS("", "tavrin-query");
  EXPECT_EQ(run_renewal_margin(installed), Session::kRenewalMargin);
  // A margin path that does not exist also keeps the default, without any failure.
  Paths missing;
  missing.renewal_margin = dir.path("missing");
  EXPECT_EQ(run_renewal_margin(missing), Session::kRenewalMargin);
}

}  // namespace
}  // namespace tavrin
