#pragma once

#include <set>
#include <string>
#include <vector>

#include "client_config.h"
#include "output.h"
#include "paths.h"
#include "tavrin-query/selector.h"
#include "tavrin-query/user_service.h"

namespace tavrin::query {

// The search run's settings.
struct Args : ClientArgs {
  // The users to report.
  Selector selector;
  std::string attributes;
  std::vector<std::string> extra;
  std::set<std::string> requested;
  // -keep-going: a user not found, or whose groups cannot be read, does not end the run.
  bool keep_going = false;
  // -format json: one JSON object per user and line instead of the report blocks.
  bool json = false;
  // -format csv: a header row, then one row per user.
  bool csv = false;
  // The item names in the order given, each once: the columns of the CSV report.
  std::vector<std::string> items;
  // -include-disabled: disabled users are chosen and reported too.
  bool include_disabled = false;
};

// Fills requested from the -attributes value and the arguments after the options.
void parse_args(Args& args);

// Options, client configuration and argument count. -1 means the run ends
// with the failure.
int get_args(int argc, char** argv, const Paths& paths, Args& args, Failure& failure);

// The lines warning of a request that looks up the empty name, asks for
// nothing, or gives -attributes a list where it takes one name.
std::vector<std::string> request_warnings(const Args& args);

// The whole search run; gives the exit status.
int run(int argc, char** argv, const Paths& paths);

}  // namespace tavrin::query
