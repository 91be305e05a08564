/*
 * Starts the query tool through run, whose result is the exit status.
 */
#include "tavrin-query/run.h"

int main(int argc, char** argv) {
  return tavrin::query::run(argc, argv, TAVRIN_FIXED_PATHS(TAVRIN_ROOT, "tavrin-query"));
}
