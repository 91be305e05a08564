/*
 * Creates and deletes users on the server for the merge tool. create_user builds the record with
 * new_user_record and either shows a dry run or, unless a stop signal has arrived, sends the
 * creation, finds the new user by name for its ID, logs it and checks with check_stored that the
 * values were kept. delete_user looks the user up with disabled users included, refuses an enabled
 * one, then sends, logs and reads back to see that it is gone. Both return 0 or -1 and leave the
 * cause and exit status in the Failure.
 */
#include "tavrin-merge/account.h"

#include <vector>

#include "process.h"
#include "tavrin-merge/user-service.h"
#include "tavrinClient/lifecycle.h"
#include "tavrinClient/reads.h"
#include "tavrinClient/user_fields.h"
#include "unicode.h"

namespace tavrin::merge {

namespace {

// The JSON object a creation sends: the fields and attributes the record sets, nothing else.
std::string creation_body(const Changes& changes, const update::UserData& record) {
  Json::Members members;
  // changes.fields is indexed in step with kUserFields; a changed field for which field_value
  // gives nothing is left out of the body.
  for (size_t i = 0; i < update::kUserFields.size(); ++i) {
    if (!changes.fields[i]) continue;
    std::optional<Json> value = update::field_value(update::kUserFields[i], record);
    if (value) members.emplace_back(std::string(update::kUserFields[i].key), std::move(*value));
  }
  // An empty attribute map is not sent at all.
  if (record.ATTRIBUTES && !record.ATTRIBUTES->empty()) {
    members.emplace_back("attributes", Json(*record.ATTRIBUTES));
  }
  std::string body;
  write_json(Json::object(std::move(members)), body);
  return body;
}

// A dry run's creation: its log entry, "user: would be created" and each field and attribute.
void show_creation(const std::string& user, const Changes& changes,
                   const update::UserData& record) {
  // An empty record with Held present is the user before creation, so every field of the record is
  // planned against it.
  update::UserData none;
  none.Held.emplace();
  log_line("Dry run for user " + user + ", nothing sent: would create the user with " +
           update_summary(changes));
  say("user: would be created");
  for (const PlannedChange& change : planned_changes(changes, none, record)) {
    say(plan_line(change, ""));
  }
}

// The new user's ID, found by its name, disabled or not.
int created_id(MergeRun& run, const std::string& user, std::string& id, std::string& err) {
  std::vector<update::UserData> users;
  std::string disabled;
  if (ReceiveUserData(run.session, user, users, disabled, err, true) != 0) return -1;
  // get_id takes the ID from the users found and fails with err when it cannot.
  return get_id(users, id, err);
}

}  // namespace

int new_user_record(const std::string& user, update::UserData* input, update::UserData& record,
                    std::string& err) {
  // The input goes through fill_struct, which fills a list, so the record is built as its only
  // element.
  std::vector<update::UserData> users(1);
  users.front().Held.emplace();
  if (input != nullptr) {
    // The server lowers user names, so a name in another letter case is the same user.
    if (!input->Username.empty() && !equal_lowered(input->Username, user)) {
      err = "the input's username " + input->Username + " is not " + user +
            ", the user to be created; nothing was changed";
      return -1;
    }
    fill_struct(users, std::move(*input));
  }
  record = std::move(users.front());
  // Set after the fill, so the name given, not the input's letter case of it, is the one sent.
  record.Username = user;
  record.Held->username = true;
  if (!record.Held->enabled) {
    // A user created without "enabled" is disabled on the server.
    record.Enabled = true;
    record.Held->enabled = true;
  }
  return 0;
}

int create_user(MergeRun& run, const std::string& user, update::UserData* input, std::string& id,
                bool& created, Failure& failure) {
  // Status 1 for every failure unless a stop signal replaces it.
  failure.exit_status = 1;
  created = false;
  id.clear();
  update::UserData record;
  if (new_user_record(user, input, record, failure.cause) != 0) return -1;
  Changes changes = changes_of(record);
  if (run.dry_run) {
    show_creation(user, changes, record);
    return 0;
  }
  if (int signal = stop_signal(); signal != 0) {
    // Signal 15, for example, gives exit status 143.
    failure.exit_status = 128 + signal;
    failure.cause = std::string("the user was not created: stopped by ") + stop_signal_name(signal);
    return -1;
  }
  if (CreateUser(run.session, creation_body(changes, record), failure.cause) != 0) {
    say("failed: user: create");
    return -1;
  }
  // Set before the ID lookup, so a later failure still tells the caller that the user now exists.
  created = true;
  std::string err;
  if (created_id(run, user, id, err) != 0) {
    // Logged even without an ID, so the creation is on record.
    log_line("Created user " + user + "; its ID could not be read back");
    failure.cause = "the user was created, but it could not be found by its name: " + err;
    return -1;
  }
  std::string unlogged;
  if (log_line("Created user " + user + " (ID " + id + ")", &unlogged) != 0) {
    failure.cause = "the creation of " + user + " was applied but could not be logged: " + unlogged;
    return -1;
  }
  // A 201 does not mean every value was stored: the user profile may drop some.
  return check_stored(run.session, id, changes, record, failure.cause);
}

int delete_user(MergeRun& run, const std::string& user, MergeOutcome& outcome, Failure& failure) {
  // A user is deleted only once disabled, so the lookup must find a disabled one.
  run.include_disabled = true;
  std::vector<update::UserData> users;
  std::string id;
  if (find_user(run, user, users, id, failure) != 0) return -1;
  outcome.id = id;
  const update::UserData& found = users.front();
  // A user whose enabled state was not read is refused like an enabled one.
  if (found.Enabled || found.lacks(&update::HeldKeys::enabled)) {
    failure.cause =
        user +
        " is enabled, and only a disabled user is deleted: disable it first (-disable, "
        "or \"enabled\": false in a batch line) and delete it later; nothing was changed";
    return -1;
  }
  const std::string who = "user " + user + " (ID " + id + ")";
  if (run.dry_run) {
    log_line("Dry run for " + who + ", nothing sent: would delete the user");
    say("user: would be deleted");
    return 0;
  }
  if (int signal = stop_signal(); signal != 0) {
    // Marks the line as not run, so the batch neither counts it nor goes on.
    outcome.abandoned = true;
    failure.exit_status = 128 + signal;
    failure.cause = std::string("the user was not deleted: stopped by ") + stop_signal_name(signal);
    return -1;
  }
  if (DeleteUser(run.session, id, failure.cause) != 0) {
    say("failed: user: delete");
    return -1;
  }
  std::string unlogged;
  if (log_line("Deleted " + who, &unlogged) != 0) {
    // The deletion was applied; unlogged tells the batch to count it and stop after it.
    outcome.unlogged = true;
    failure.cause = "the deletion of " + user + " was applied but could not be logged: " + unlogged;
    return -1;
  }
  bool exists = false;
  // Read back by ID; a failed read is an error even though the deletion was accepted.
  if (UserExists(run.session, id, exists, failure.cause) != 0) {
    report("Error: the deletion was accepted, but the user could not be read back to check it");
    return -1;
  }
  if (!exists) return 0;
  report("Error: the server did not keep user: delete");
  failure.cause = "the server accepted the deletion, but " + user + " is still there";
  return -1;
}

}  // namespace tavrin::merge
