/*
 * Starts tavrin-merge with its fixed paths, lets TAVRIN_TEST_LIMITS and TAVRIN_TEST_RENEWAL_MARGIN
 * replace their defaults when defined, and runs merge::run through run_guarded.
 */
#include "output.h"
#include "paths.h"
#include "tavrin-merge/run.h"

int main(int argc, char** argv) {
  tavrin::Paths paths = TAVRIN_FIXED_PATHS(TAVRIN_ROOT, "tavrin-merge");
#ifdef TAVRIN_TEST_LIMITS
  paths.http_limits = TAVRIN_TEST_LIMITS;
#endif
#ifdef TAVRIN_TEST_RENEWAL_MARGIN
  paths.renewal_margin = TAVRIN_TEST_RENEWAL_MARGIN;
#endif
  return tavrin::run_guarded(tavrin::merge::run, argc, argv, paths);
}
