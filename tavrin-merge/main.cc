#include "tavrin-merge/run.h"

int main(int argc, char** argv) {
  return tavrin::merge::run(argc, argv, TAVRIN_FIXED_PATHS(TAVRIN_ROOT, "tavrin-merge"));
}
