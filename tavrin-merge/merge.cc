#include "tavrin-merge/merge.h"

#include "process.h"
#include "tavrin-merge/user-service.h"
#include "tavrinClient/encode.h"
#include "tavrinClient/records.h"

namespace tavrin::merge {

namespace {

// The realm's user profile, read at the first call; null when it cannot be read.
const UserProfile* realm_profile(MergeRun& run) {
  if (!run.profile_read) {
    run.profile_read = true;
    UserProfile profile;
    std::string err;
    if (ReceiveUserProfile(run.session, profile, err) == 0) {
      run.profile = std::move(profile);
    } else {
      warn(
          "Warning: the realm's user profile cannot be read, so the values it would not store "
          "are not marked: " +
          err);
    }
  }
  return run.profile ? &*run.profile : nullptr;
}

// Whether the server stores undeclared attributes under ADMIN_VIEW, from its
// version, read at the first call; a server that does not say is taken as current.
bool view_stores(MergeRun& run) {
  if (!run.view_stores) {
    ServerVersion server;
    std::string err;
    if (ReceiveServerVersion(run.session, server, err) != 0) {
      warn(
          "Warning: the server's version cannot be read, so it is taken to drop undeclared "
          "attributes under the policy ADMIN_VIEW: " +
          err);
    }
    run.view_stores = view_policy_stores(server.version);
  }
  return *run.view_stores;
}

// A dry run's end: logs what the update would change, then prints each
// change, marking the attributes the realm's user profile would not store;
// -1 with err set when there is one.
int show_plan(MergeRun& run, const std::string& user, const std::string& id,
              const std::vector<PlannedChange>& plan, std::string& err) {
  bool attributes = false;
  for (const PlannedChange& change : plan) attributes = attributes || !change.attribute.empty();
  const UserProfile* profile = attributes ? realm_profile(run) : nullptr;
  std::vector<std::string> why(plan.size());
  Changes planned;
  std::string unstored;
  size_t unstored_count = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    const PlannedChange& change = plan[i];
    if (change.attribute.empty()) {
      for (size_t f = 0; f < update::kUserFields.size(); ++f) {
        planned.fields[f] = planned.fields[f] || change.name == update::kUserFields[f].key;
      }
      continue;
    }
    planned.attributes.push_back(change.attribute);
    if (profile != nullptr) {
      const bool view = profile->unmanaged_policy == "ADMIN_VIEW" &&
                        profile->declared.count(change.attribute) == 0 && view_stores(run);
      why[i] = unstored_reason(*profile, change.attribute, view);
    }
    if (why[i].empty()) continue;
    unstored += unstored.empty() ? "; not stored: " : ", ";
    unstored += change.attribute;
    ++unstored_count;
  }
  std::string entry = "Dry run for user " + user;
  entry += " (ID ";
  entry += id;
  entry += "), nothing sent: the update would change ";
  entry += update_summary(planned);
  entry += unstored;
  log_line(entry);
  for (size_t i = 0; i < plan.size(); ++i) say(plan_line(plan[i], why[i]));
  if (unstored_count == 0) return 0;
  err = "the update would be accepted, but the server would not store " +
        std::to_string(unstored_count) + (unstored_count == 1 ? " value" : " values") +
        " of the input; the unmanaged attribute policy is set in the admin console under " +
        std::string(kUnmanagedPolicySetting);
  return -1;
}

// The audit entries of the option-set fields the update changes, one a field:
// what became of the user, without the rest of its record.
std::vector<std::string> field_entries(const Changes& changes, const update::UserData& before,
                                       const update::UserData& merged, const std::string& user,
                                       const std::string& id) {
  const std::string who = "user " + user + " (ID " + id + ")";
  std::vector<std::string> entries;
  for (size_t i = 0; i < update::kUserFields.size(); ++i) {
    const update::UserField& field = update::kUserFields[i];
    if (field.source != update::FieldSource::Option || !changes.fields[i]) continue;
    if (!before.lacks(field.held) && update::same_to_server(field, before, merged)) continue;
    if (field.key == "enabled") {
      entries.push_back((merged.Enabled ? "Enabled " : "Disabled ") + who);
    } else if (field.key == "emailVerified") {
      std::string entry = "Marked the e-mail address of " + who;
      entry += merged.EmailVerified ? " as verified" : " as not verified";
      entries.push_back(std::move(entry));
    } else if (!merged.RequiredActions || merged.RequiredActions->empty()) {
      entries.push_back("Cleared the required actions of " + who);
    } else {
      std::string actions;
      for (const std::string& action : *merged.RequiredActions) {
        actions += actions.empty() ? "" : ", ";
        actions += action;
      }
      std::string entry = "Set the required actions of " + who;
      entry += " to ";
      entry += actions;
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

}  // namespace

void warn_of_input(const update::MergeInput& decoded) {
  for (const std::string& key : decoded.unused_keys) {
    warn("Warning: input key " + key + " has no effect");
  }
  // An empty name field leaves the user's value as it is.
  const update::UserData& in = decoded.user;
  for (const update::UserField& field : update::kUserFields) {
    if (in.lacks(field.held) || update::gives(field, in)) continue;
    warn("Warning: input key " + std::string(field.key) + " is empty and has no effect");
  }
}

void set_fields(const FieldSettings& settings, update::UserData& input) {
  update::HeldKeys& held = input.Held ? *input.Held : input.Held.emplace();
  if (settings.enabled) {
    input.Enabled = *settings.enabled;
    held.enabled = true;
  }
  if (settings.email_verified) {
    input.EmailVerified = *settings.email_verified;
    held.emailVerified = true;
  }
  if (settings.required_actions) {
    input.RequiredActions = settings.required_actions;
    held.requiredActions = true;
  }
}

int find_user(MergeRun& run, const std::string& user, std::vector<update::UserData>& users,
              std::string& id, Failure& failure) {
  failure.exit_status = 1;
  std::string disabled;
  if (ReceiveUserData(run.session, user, users, disabled, failure.cause, run.include_disabled) !=
      0) {
    log_line("Error by receiving user data");
    return -1;
  }
  if (get_id(users, id, failure.cause) != 0) {
    say("Cant get user id");
    // A user set aside as disabled is there, not missing.
    if (users.empty() && !disabled.empty()) failure.cause = disabled;
    return -1;
  }
  return 0;
}

int merge_user(MergeRun& run, const std::string& user, update::UserData&& input,
               MergeOutcome& outcome, Failure& failure) {
  std::vector<update::UserData> users;
  std::string id;
  if (find_user(run, user, users, id, failure) != 0) return -1;
  outcome.id = id;
  Changes changes = changes_of(input);
  // The fetched values of what the input sets, to tell what the update changes.
  update::UserData before = changed_part(changes, users.front());
  before.Held = users.front().Held;
  fill_struct(users, std::move(input));
  // A run that sends the update needs only to know whether there is a change.
  std::vector<PlannedChange> plan =
      planned_changes(changes, before, users.front(), run.dry_run ? SIZE_MAX : 1);
  outcome.unchanged = plan.empty();
  if (run.dry_run) return show_plan(run, user, id, plan, failure.cause);
  if (int signal = stop_signal(); signal != 0) {
    outcome.abandoned = true;
    failure.exit_status = 128 + signal;
    failure.cause = std::string("the update was not sent: stopped by ") + stop_signal_name(signal);
    return -1;
  }
  std::vector<std::string> entries = field_entries(changes, before, users.front(), user, id);
  // The one copy of the merged record: it is written while it is sent, then
  // the read-back is checked against it.
  update::RecordBody body;
  int encoded = body.set(std::move(users.front()));
  std::vector<update::UserData>().swap(users);
  if (encoded != 0) {
    say("Error by marshaling");
    failure.cause = "the merged record cannot be encoded as JSON";
    return -1;
  }
  if (send_data(run.session, body, id, failure.cause) != 0) {
    say("Error by sending data");
    return -1;
  }
  // The audit trail of changes: who was changed, and which fields and attributes,
  // without values. Logged before anything is printed, so that a failed write
  // to standard output cannot lose the entry of an update the server applied.
  std::string entry = "Updated user " + user + " (ID " + id + "): " + update_summary(changes);
  std::string unlogged;
  outcome.unlogged = log_line(entry, &unlogged) != 0;
  for (const std::string& line : entries) {
    if (!outcome.unlogged) outcome.unlogged = log_line(line, &unlogged) != 0;
  }
  give_back_free_memory();
  // A 204 does not mean every value was stored: the user profile may drop some.
  int stored = check_stored(run.session, id, changes, body.record(), failure.cause);
  if (!outcome.unlogged) return stored;
  // An update the audit trail lacks fails the run, whatever the read-back found.
  std::string cause = "the update of " + user + " was applied but could not be logged: " + unlogged;
  if (stored != 0) cause += "; " + failure.cause;
  failure.cause = std::move(cause);
  return -1;
}

}  // namespace tavrin::merge
