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

// The fields of the user that options of their own set (in a batch line, keys
// of their own) beside an input, and whether the lookup keeps a disabled user.
struct FieldSettings {
  std::optional<bool> enabled;
  std::optional<bool> email_verified;
  // Replaces the user's required actions; an empty list clears them.
  std::optional<TextList> required_actions;
  bool include_disabled = false;

  bool any() const { return enabled || email_verified || required_actions; }
  // A disabled user is found to be enabled, or when asked for.
  bool finds_disabled() const { return include_disabled || enabled == true; }
};

// Sets the fields the settings give in input, which then holds their keys.
void set_fields(const FieldSettings& settings, update::UserData& input);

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
  // The lookup of the user now merged keeps a disabled record.
  bool include_disabled = false;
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
