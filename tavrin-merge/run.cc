/*
 * Runs the merge tool. get_args reads options and configuration into Args and refuses combinations
 * that cannot go together. run then starts the session and takes one path. A -batch file goes
 * whole to run_batch. Otherwise prepare_data reads the input file when one is needed, the field
 * options are laid over that input, and the result goes to run_lifecycle or merge_user. Stop
 * signals are caught only once the session has started, and a signal that arrives after an update
 * was sent still sets the exit status.
 */
#include "tavrin-merge/run.h"

#include "file_read.h"
#include "options.h"
#include "process.h"
#include "startup.h"
#include "tavrin-merge/batch.h"
#include "tavrin-merge/lifecycle.h"
#include "tavrin-merge/merge.h"
#include "tavrinClient/encode.h"
#include "tavrinClient/records.h"
#include "tavrinClient/selection.h"
#include "tavrinClient/session.h"

namespace tavrin::merge {

namespace {

// A failed login ends an update with status 1.
constexpr ToolStart<Args> kStart{{"tavrin-merge", 1}, get_args};

}  // namespace

std::string lifecycle_complaint(const LifecycleRequest& request, bool batch) {
  // Checked before request.any(), so a batch run given -create or -delete gets the message that
  // names those two.
  if (batch && (request.create || request.remove)) {
    return "-create and -delete change the user of -user: a batch line gives them";
  }
  if (batch && request.any()) {
    return "-join, -leave, -grant, -revoke, -logout and -set-password change the user of "
           "-user: they cannot be given with -batch";
  }
  if (request.permanent && !request.set_password) {
    return "-permanent makes the password of -set-password permanent: give -set-password";
  }
  return conflict_of(request);
}

int parse_required_actions(const std::string& text, TextList& actions, std::string& err) {
  // The list is cleared first, so on -1 it holds only the actions read before the empty one.
  actions.clear();
  // An empty text is the one way to ask for no actions: it gives an empty list and 0.
  if (text.empty()) return 0;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // With no comma left, npos is passed as the length and substr takes the rest. For
    // "UPDATE_PASSWORD,VERIFY_EMAIL" the comma is at 15, which gives UPDATE_PASSWORD, then start
    // 16 gives VERIFY_EMAIL.
    std::string action = text.substr(start, comma == std::string::npos ? comma : comma - start);
    // A leading, doubled or trailing comma gives an empty action here: "A," reads A, then an empty
    // rest, and fails.
    if (action.empty()) {
      err = "want required actions as A,B (each named, none for an empty value)";
      return -1;
    }
    actions.push_back(std::move(action));
    if (comma == std::string::npos) return 0;
    start = comma + 1;
  }
}

int get_args(int argc, char** argv, const Paths& paths, Args& args, Failure& failure) {
  OptionSet options(argc > 0 ? argv[0] : "tavrin-merge");
  options.declare("filename", "a JSON file");
  options.declare("batch", "a JSON Lines file of merges, one user a line", true);
  // A second file (as a shell pattern gives) would be dropped without a word.
  options.takes_no_rest("batch", "-batch takes one file");
  options.declare_flag("dry-run", "show the changes without sending them");
  options.declare_list("join", "add the user to the group at a <path>, as /staff/dev",
                       group_path_complaint);
  options.declare_list("leave", "remove the user from the group at a <path>", group_path_complaint);
  options.declare_list("grant", "grant the user a realm <role>, or with -client that client's");
  options.declare_list("revoke",
                       "revoke a realm <role> of the user, or with -client that client's");
  options.declare("client", "the <clientId> of the client whose roles -grant and -revoke name",
                  true);
  options.declare_flag("logout", "end the user's sessions (its offline sessions stay)");
  options.declare_flag("set-password",
                       "set a new password read from the terminal (twice, without echo) or the "
                       "first line of standard input; temporary unless -permanent");
  options.declare_flag("permanent", "with -set-password: the user need not change it at login");
  options.declare_flag("enable", "enable the user (a disabled user is found for it)");
  options.declare_flag("disable", "disable the user");
  options.exclusive({"enable", "disable"});
  options.declare_choice("email-verified",
                         "set whether the user's e-mail address is verified: true or false",
                         {"true", "false"});
  options.declare("required-actions",
                  "replace the user's required <actions>, as UPDATE_PASSWORD,VERIFY_EMAIL "
                  "(empty: none)",
                  false, [](const std::string& value) {
                    // The validator parses into a throwaway list; only the message matters to it.
                    TextList actions;
                    std::string err;
                    return parse_required_actions(value, actions, err) == 0 ? "" : err;
                  });
  options.declare_flag("include-disabled", "find and change the user even when it is disabled");
  options.declare_flag("create",
                       "create the user when no user has its name, from the -filename input "
                       "(enabled unless -disable), then apply the rest");
  options.declare_flag("delete", "delete the user, which must be disabled already");
  // After the other arguments these are ignored with them, as they always have been.
  options.originals({"user", "endpoint", "filename"});
  if (parse_options_and_config(options, argc, argv, paths.client_conf, args, failure) != 0) {
    return -1;
  }
  args.user = options.value("user");
  args.filename = options.value("filename");
  args.batch = options.value("batch");
  args.dry_run = options.flag("dry-run");
  LifecycleRequest& lifecycle = args.lifecycle;
  lifecycle.join = options.values("join");
  lifecycle.leave = options.values("leave");
  const std::string& client = options.value("client");
  for (const std::string& role : options.values("grant")) lifecycle.grant.push_back({client, role});
  for (const std::string& role : options.values("revoke"))
    lifecycle.revoke.push_back({client, role});
  lifecycle.logout = options.flag("logout");
  lifecycle.set_password = options.flag("set-password");
  lifecycle.permanent = options.flag("permanent");
  lifecycle.create = options.flag("create");
  lifecycle.remove = options.flag("delete");
  FieldSettings& fields = args.fields;
  if (options.flag("enable")) fields.enabled = true;
  if (options.flag("disable")) fields.enabled = false;
  if (options.given("email-verified")) fields.email_verified = options.flag("email-verified");
  if (options.given("required-actions")) {
    std::string err;
    // emplace engages the optional before parsing, so an empty value still counts as given:
    // fields.any() is then true and the user's required actions are cleared.
    parse_required_actions(options.value("required-actions"), fields.required_actions.emplace(),
                           err);
  }
  fields.include_disabled = options.flag("include-disabled");
  // Refusals are tried in this order, so a command line with several faults is told only of the
  // first.
  if (options.given("batch") && (options.given("user") || options.given("filename"))) {
    return failure.ends_with(option_exit_status(options.refuse(
        "-batch names the users and inputs: it cannot be given with -user or -filename")));
  }
  if (options.given("client") && lifecycle.grant.empty() && lifecycle.revoke.empty()) {
    return failure.ends_with(option_exit_status(options.refuse(
        "-client names the client whose roles -grant and -revoke name: give one of them")));
  }
  // Under -batch, -delete is refused by lifecycle_complaint with its batch message instead, so
  // this table is consulted only without -batch.
  if (lifecycle.remove && !options.given("batch")) {
    // A deletion is the user's last change: nothing can be applied beside it.
    const std::pair<const char*, bool> others[] = {
        {"filename", options.given("filename")},
        {"create", lifecycle.create},
        {"enable", options.flag("enable")},
        {"disable", options.flag("disable")},
        {"email-verified", fields.email_verified.has_value()},
        {"required-actions", fields.required_actions.has_value()},
        {"join", !lifecycle.join.empty()},
        {"leave", !lifecycle.leave.empty()},
        {"grant", !lifecycle.grant.empty()},
        {"revoke", !lifecycle.revoke.empty()},
        {"logout", lifecycle.logout},
        {"set-password", lifecycle.set_password}};
    // Only the first given option in table order is named: -delete with -join and -logout is
    // refused naming -join.
    for (const auto& [other, given] : others) {
      if (!given) continue;
      return failure.ends_with(option_exit_status(options.refuse(
          std::string("-delete deletes the user: it cannot be given with -") + other)));
    }
  }
  std::string complaint = lifecycle_complaint(lifecycle, options.given("batch"));
  if (!complaint.empty()) {
    return failure.ends_with(option_exit_status(options.refuse(complaint)));
  }
  // include_disabled is tested apart because FieldSettings::any() leaves it out; without this,
  // -include-disabled alone would pass with -batch.
  if (options.given("batch") && (fields.any() || fields.include_disabled)) {
    return failure.ends_with(option_exit_status(
        options.refuse("-enable, -disable, -email-verified, -required-actions and "
                       "-include-disabled change the user of -user: a batch line gives them")));
  }
  if (check_argument_count(argc, failure.cause) != 0) return failure.ends_with(1);
  return 0;
}

int prepare_data(const std::string& path, update::UserData& input, std::string& err) {
  std::string data;
  // The system's error text from read_whole_file gets a prefix naming the input file.
  if (read_whole_file(path, kInputFile, data, err) != 0) {
    err = "cannot read the input file: " + err;
    return -1;
  }
  // One pass over the text: a large input is never held as a tree beside its record.
  JsonReader reader(data);
  // Anything but an object would send the fetched record back unchanged as if it were a change.
  const bool object = reader.kind() == JsonReader::Kind::Map;
  update::MergeInput decoded;
  // A non-object is still skipped to its end, so a syntax error anywhere in the text is reported
  // with the parser's reason first. "[1," gives the parser's error, while "[1]" gives the
  // not-an-object message.
  bool read = object ? decode_value(reader, decoded) : reader.skip();
  if (!read || !reader.finish()) {
    err = path + ": " + reader.error();
    return -1;
  }
  if (!object) {
    err = path + ": the input is not a JSON object";
    return -1;
  }
  // Warnings come only after the whole file has decoded, and input is assigned only on success.
  warn_of_input(decoded);
  input = std::move(decoded.user);
  return 0;
}

int run(int argc, char** argv, const Paths& paths) {
  Args args;
  std::optional<Session> session;
  Failure failure;
  if (start_run(kStart, argc, argv, paths, args, session, failure) != 0) return fail_run(failure);
  // From here a stop signal lets the update in flight finish and be logged, and the session end.
  catch_stop_signals();
  MergeRun merge(*session, args.dry_run);
  // A batch run returns here, so the single-user input and field handling below never applies to
  // it; get_args already refused -user, -filename and the field options with -batch.
  if (!args.batch.empty()) return run_batch(merge, args.batch);

  update::UserData input;
  // With another change the input file is optional.
  const bool lifecycle = args.lifecycle.any();
  const bool fields = args.fields.any();
  // merging is true for a plain run with no other change, or whenever a file is named. -enable
  // alone reads no file, while a run with no options and no -filename warns and then still tries
  // the read.
  const bool merging = (!lifecycle && !fields) || !args.filename.empty();
  if (args.filename.empty() && merging) {
    warn("Warning: no -filename given; there is no input file to read");
  }
  if (merging && prepare_data(args.filename, input, failure.cause) != 0) {
    say("Cant prepare data from a JSON file, check the file");
    return fail_run(1, failure.cause);
  }
  // Applied after the file is read, so an option overrides the same field given in the input file.
  if (fields) set_fields(args.fields, input);
  // -enable also lets the lookup find a disabled user, since finds_disabled is true for enabled ==
  // true.
  merge.include_disabled = args.fields.finds_disabled();
  if (lifecycle) {
    // nullptr when neither a file nor a field option gives record changes.
    return run_lifecycle(merge, args.user, args.lifecycle, merging || fields ? &input : nullptr);
  }
  MergeOutcome outcome;
  int merged = merge_user(merge, args.user, std::move(input), outcome, failure);
  // An abandoned merge sent nothing, so it skips this branch and ends with its own failure.
  if (int signal = stop_signal(); signal != 0 && !outcome.abandoned) {
    // The update was done before the run stopped; the status still tells of the signal.
    std::string stopped = std::string("stopped by ") + stop_signal_name(signal);
    if (merged == 0) {
      failure.cause = stopped + " once the merge was done";
    } else {
      // A failed merge keeps its own cause and gains the signal after a semicolon.
      failure.cause = failure.cause.empty() ? stopped : failure.cause + "; " + stopped;
    }
    // Follows the shell convention of 128 plus the signal number: 130 for SIGINT (2), 143 for
    // SIGTERM (15).
    return fail_run(128 + signal, failure.cause);
  }
  if (merged != 0) return fail_run(failure);
  return finish_run(0);
}

}  // namespace tavrin::merge
