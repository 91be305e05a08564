#include "tavrin-query/run.h"

int main(int argc, char** argv) {
  return tavrin::query::run(argc, argv, tavrin::tool_paths(TAVRIN_ROOT, "tavrin-query"));
}
