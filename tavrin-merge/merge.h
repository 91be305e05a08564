#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output.h"
#include "tavrinClient/records.h"

namespace tavrin {
class Session;
}

namespace tavrin::merge {

// Warns about the input's keys that have no effect and its empty name fields.
void warn_of_input(const update::MergeInput& decoded);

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
  // The ID of the user the merge went to, once the lookup chose one.
  std::string id;
};

// Looks the user up by exact name and chooses the ID of the record found;
// on -1 the operator message is printed and the failure holds the cause.
int find_user(MergeRun& run, const std::string& user, std::vector<update::UserData>& users,
              std::string& id, Failure& failure);

// One user's merge after its input is read: lookup, merge, then the update and
// its read-back, or with dry_run the changes it would make. An update already
// sent is finished and logged whatever signal comes; one not yet sent is not
// sent once stop_signal is set. On -1 the operator messages are printed and
// the failure holds the cause.
int merge_user(MergeRun& run, const std::string& user, update::UserData&& input,
               MergeOutcome& outcome, Failure& failure);

}  // namespace tavrin::merge
