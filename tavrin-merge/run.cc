#include "tavrin-merge/run.h"

#include "file_read.h"
#include "options.h"
#include "process.h"
#include "startup.h"
#include "tavrin-merge/batch.h"
#include "tavrin-merge/user-service.h"
#include "tavrinClient/encode.h"
#include "tavrinClient/records.h"

namespace tavrin::merge {

namespace {

// A failed login ends an update with status 1.
constexpr ToolStart<Args> kStart{{"tavrin-merge", 1}, get_args};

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
    planned.username = planned.username || change.name == "username";
    planned.first_name = planned.first_name || change.name == "firstName";
    planned.last_name = planned.last_name || change.name == "lastName";
    planned.email = planned.email || change.name == "email";
    if (change.attribute.empty()) continue;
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

}  // namespace

int get_args(int argc, char** argv, const Paths& paths, Args& args, Failure& failure) {
  OptionSet options(argc > 0 ? argv[0] : "tavrin-merge");
  options.declare("filename", "a JSON file");
  options.declare("batch", "a JSON Lines file of merges, one user a line", true);
  // A second file (as a shell pattern gives) would be dropped without a word.
  options.takes_no_rest("batch", "-batch takes one file");
  options.declare_flag("dry-run", "show the changes without sending them");
  // After the other arguments these are ignored with them, as they always have been.
  options.originals({"user", "endpoint", "filename"});
  if (parse_options_and_config(options, argc, argv, paths.client_conf, args, failure) != 0) {
    return -1;
  }
  args.user = options.value("user");
  args.filename = options.value("filename");
  args.batch = options.value("batch");
  args.dry_run = options.flag("dry-run");
  if (options.given("batch") && (options.given("user") || options.given("filename"))) {
    return failure.ends_with(option_exit_status(options.refuse(
        "-batch names the users and inputs: it cannot be given with -user or -filename")));
  }
  if (check_argument_count(argc, failure.cause) != 0) return failure.ends_with(1);
  return 0;
}

void warn_of_input(const update::MergeInput& decoded) {
  for (const std::string& key : decoded.unused_keys) {
    warn("Warning: input key " + key + " has no effect");
  }
  // An empty name field leaves the user's value as it is.
  const update::UserData& in = decoded.user;
  const std::pair<const char*, const std::string*> names[] = {{"username", &in.Username},
                                                              {"firstName", &in.FirstName},
                                                              {"lastName", &in.LastName},
                                                              {"email", &in.Email}};
  for (uint32_t bit = 0; bit < 4; ++bit) {
    if ((decoded.present & (1u << bit)) == 0 || !names[bit].second->empty()) continue;
    warn(std::string("Warning: input key ") + names[bit].first + " is empty and has no effect");
  }
}

int prepare_data(const std::string& path, update::UserData& input, std::string& err) {
  std::string data;
  if (read_whole_file(path, kInputFile, data, err) != 0) {
    err = "cannot read the input file: " + err;
    return -1;
  }
  // One pass over the text: a large input is never held as a tree beside its record.
  JsonReader reader(data);
  // Anything but an object would send the fetched record back unchanged as if it were a change.
  const bool object = reader.kind() == JsonReader::Kind::Map;
  update::MergeInput decoded;
  bool read = object ? decode_value(reader, decoded) : reader.skip();
  if (!read || !reader.finish()) {
    err = path + ": " + reader.error();
    return -1;
  }
  if (!object) {
    err = path + ": the input is not a JSON object";
    return -1;
  }
  warn_of_input(decoded);
  input = std::move(decoded.user);
  return 0;
}

int merge_user(MergeRun& run, const std::string& user, update::UserData&& input,
               MergeOutcome& outcome, Failure& failure) {
  failure.exit_status = 1;
  std::vector<update::UserData> users;
  std::string disabled;
  if (ReceiveUserData(run.session, user, users, disabled, failure.cause) != 0) {
    log_line("Error by receiving user data");
    return -1;
  }
  Changes changes = changes_of(input);
  // The fetched values of what the input sets, to tell what the update changes.
  update::UserData before;
  if (!users.empty()) {
    before = changed_part(changes, users.front());
    before.Missing = users.front().Missing;
  }
  fill_struct(users, std::move(input));
  std::string id;
  if (get_id(users, id, failure.cause) != 0) {
    say("Cant get user id");
    // A user set aside as disabled is there, not missing.
    if (users.empty() && !disabled.empty()) failure.cause = disabled;
    return -1;
  }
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

int run(int argc, char** argv, const Paths& paths) {
  Args args;
  std::optional<Session> session;
  Failure failure;
  if (start_run(kStart, argc, argv, paths, args, session, failure) != 0) return fail_run(failure);
  // From here a stop signal lets the update in flight finish and be logged, and the session end.
  catch_stop_signals();
  MergeRun merge(*session, args.dry_run);
  if (!args.batch.empty()) return run_batch(merge, args.batch);

  update::UserData input;
  if (args.filename.empty()) warn("Warning: no -filename given; there is no input file to read");
  if (prepare_data(args.filename, input, failure.cause) != 0) {
    say("Cant prepare data from a JSON file, check the file");
    return fail_run(1, failure.cause);
  }
  MergeOutcome outcome;
  int merged = merge_user(merge, args.user, std::move(input), outcome, failure);
  if (int signal = stop_signal(); signal != 0 && !outcome.abandoned) {
    // The update was done before the run stopped; the status still tells of the signal.
    std::string stopped = std::string("stopped by ") + stop_signal_name(signal);
    if (merged == 0) {
      failure.cause = stopped + " once the merge was done";
    } else {
      failure.cause = failure.cause.empty() ? stopped : failure.cause + "; " + stopped;
    }
    return fail_run(128 + signal, failure.cause);
  }
  if (merged != 0) return fail_run(failure);
  return finish_run(0);
}

}  // namespace tavrin::merge
