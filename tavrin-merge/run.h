#pragma once

#include <string>

#include "startup.h"

namespace tavrin::merge {

// The update run's settings.
struct Args : ClientArgs {
  std::string user;
  std::string filename;
};

// Options, client configuration and argument count. -1 means the run ends
// with exit_status.
int get_args(int argc, char** argv, const Paths& paths, Args& args, int& exit_status);

// Reads the whole input file.
int prepare_data(const std::string& path, std::string& data);

// The whole update run; gives the exit status.
int run(int argc, char** argv, const Paths& paths);

}  // namespace tavrin::merge
