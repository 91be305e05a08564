#include "tavrin-merge/run.h"

int main(int argc, char** argv) {
  return tavrin::merge::run(argc, argv, tavrin::tool_paths(TAVRIN_ROOT, "tavrin-merge"));
}
