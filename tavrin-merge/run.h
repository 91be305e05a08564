#pragma once

#include <optional>
#include <string>

#include "client_config.h"
#include "output.h"
#include "paths.h"
#include "tavrinClient/records.h"

namespace tavrin {
class Session;
}

namespace tavrin::merge {

// The update run's settings.
struct Args : ClientArgs {
  std::string user;
  std::string filename;
  // A file of JSON Lines, each the user and the input of one merge.
  std::string batch;
  // Show the changes instead of sending them.
  bool dry_run = false;
};

// Options, client configuration and argument count. -1 means the run ends
// with the failure.
int get_args(int argc, char** argv, const Paths& paths, Args& args, Failure& failure);

// Warns about the input's keys that have no effect and its empty name fields.
void warn_of_input(const update::MergeInput& decoded);

// Reads the whole input file, which must hold one JSON object, decodes it into
// input and warns about its keys that have no effect and its empty name
// fields; on -1 err says why: the system's error text, or the parser's
// reason and position.
int prepare_data(const std::string& path, update::UserData& input, std::string& err);

// What the merges of one run share: the session, whether they are only shown,
// and the realm's user profile, read once when a dry run first needs it.
struct MergeRun {
  MergeRun(Session& run_session, bool only_shown) : session(run_session), dry_run(only_shown) {}
  Session& session;
  bool dry_run = false;
  bool profile_read = false;
  std::optional<UserProfile> profile;
  // Read, once, only when the profile's policy is ADMIN_VIEW.
  std::optional<bool> view_stores;
};

// What one merge came to, beside its status.
struct MergeOutcome {
  // The update changes nothing.
  bool unchanged = false;
  // A stop signal came before the update was sent, so it was not.
  bool abandoned = false;
  // The server applied the update, but its log entry could not be written.
  bool unlogged = false;
};

// One user's merge after its input is read: lookup, merge, then the update and
// its read-back, or with dry_run the changes it would make. An update already
// sent is finished and logged whatever signal comes; one not yet sent is not
// sent once stop_signal is set. On -1 the operator messages are printed and
// the failure holds the cause.
int merge_user(MergeRun& run, const std::string& user, update::UserData&& input,
               MergeOutcome& outcome, Failure& failure);

// The whole update run; gives the exit status.
int run(int argc, char** argv, const Paths& paths);

}  // namespace tavrin::merge
