#pragma once

#include <string>

#include "client_config.h"
#include "output.h"
#include "paths.h"
#include "tavrin-merge/lifecycle.h"
#include "tavrin-merge/merge.h"
#include "tavrinClient/records.h"

namespace tavrin::merge {

// The update run's settings.
struct Args : ClientArgs {
  std::string user;
  std::string filename;
  // A file of JSON Lines, each the user and the input of one merge.
  std::string batch;
  // Show the changes instead of sending them.
  bool dry_run = false;
  // The changes besides the record's.
  LifecycleRequest lifecycle;
  // The fields set by options of their own.
  FieldSettings fields;
};

// The complaint about lifecycle options that do not go together (or with
// -batch); "" when they do.
std::string lifecycle_complaint(const LifecycleRequest& request, bool batch);

// The required actions of "A,B" in order; none for "". -1 with err set for an
// empty action among them.
int parse_required_actions(const std::string& text, TextList& actions, std::string& err);

// Options, client configuration and argument count. -1 means the run ends
// with the failure.
int get_args(int argc, char** argv, const Paths& paths, Args& args, Failure& failure);

// Reads the whole input file, which must hold one JSON object, decodes it into
// input and warns about its keys that have no effect and its empty name
// fields; on -1 err says why: the system's error text, or the parser's
// reason and position.
int prepare_data(const std::string& path, update::UserData& input, std::string& err);

// The whole update run; gives the exit status.
int run(int argc, char** argv, const Paths& paths);

}  // namespace tavrin::merge
