#include "tavrin-query/run.h"

#include "credentials.h"
#include "escape.h"
#include "options.h"
#include "startup.h"
#include "tavrin-query/json_report.h"

namespace tavrin::query {

namespace {

// A failed login ends a search with status 2.
constexpr ToolStart<Args> kStart{{"tavrin-query", 2}, get_args};

// The item names that are understood without a field or attribute of their name.
bool group_keyword(const std::string& name) {
  return name == "groups" || name == "groups_attributes";
}

}  // namespace

void parse_args(Args& args) {
  if (!args.attributes.empty()) args.requested.insert(args.attributes);
  args.requested.insert(args.extra.begin(), args.extra.end());
}

int get_args(int argc, char** argv, const Paths& paths, Args& args, Failure& failure) {
  OptionSet options(argc > 0 ? argv[0] : "tavrin-query");
  options.declare("attributes", "an <attribute> for searching");
  options.declare_choice("format", "the report's <format>: text (the default) or json",
                         {"text", "json"});
  options.declare_flag("keep-going",
                       "go on after a user that is not found or whose groups cannot be read");
  declare_selectors(options, args.selector);
  // After the item names these stay item names, as they always have.
  options.originals({"user", "endpoint", "attributes"});
  if (parse_options_and_config(options, argc, argv, paths.client_conf, args, failure) != 0) {
    return -1;
  }
  select_user_names(options, args.selector);
  args.attributes = options.value("attributes");
  args.extra = options.rest();
  args.keep_going = options.flag("keep-going");
  args.json = options.value("format") == "json";
  // Whatever else the run prints, standard output must parse as JSON lines.
  if (args.json) send_messages_to_stderr();
  parse_args(args);
  if (check_argument_count(argc, failure.cause) != 0) return failure.ends_with(1);
  return 0;
}

std::vector<std::string> request_warnings(const Args& args) {
  std::vector<std::string> lines;
  // Without a selector the one name is empty: -user "" is an option error.
  const auto* names = std::get_if<UserNames>(&args.selector);
  if (names != nullptr && names->size() == 1 && names->front().empty()) {
    lines.push_back("no -user given; the empty user name is looked up");
  }
  // The JSON report still has a line for each user.
  if (args.requested.empty() && !args.json) {
    lines.push_back("no item names given; nothing is reported");
  }
  if (args.attributes.find(',') != std::string::npos) {
    lines.push_back("-attributes takes one item name; " + args.attributes +
                    " is requested as one name");
  }
  return lines;
}

std::string report_block(const std::string& username, const Results& results) {
  // Control characters print escaped, so that each key is exactly one line.
  size_t size = username.size() + 13;
  for (const auto& [key, value] : results) size += key.size() + (value ? value->size() : 0) + 2;
  std::string block;
  block.reserve(size);
  block += "result for ";
  append_escaped(block, username);
  block += ":\n";
  for (const auto& [key, value] : results) {
    if (!value) continue;
    append_escaped(block, key);
    block += '=';
    append_escaped(block, *value);
    block += '\n';
  }
  return block;
}

namespace {

// What report_records gives for a failed write to standard output.
constexpr int kWriteFailed = -1;

// One user's part of the run, from the records that name it: 0, the exit
// status its failure gives (1 for the groups) with err set, or kWriteFailed.
// skippable tells whether -keep-going may go on past the failure.
int report_records(Session& session, const Args& args, const std::string& name,
                   const std::vector<search::UserData>& users, bool& printed,
                   std::set<std::string>& matched, bool& skippable, std::string& err) {
  skippable = false;
  bool want_attributes = args.requested.count("groups_attributes") != 0;
  bool want_groups = want_attributes || args.requested.count("groups") != 0;
  if (args.json) {
    // The groups are read for the last record listed, as the text report reads them.
    const search::UserData& user = users.back();
    Json items;
    for (const search::UserData& record : users) {
      items = json_items(record, args.requested, &matched);
    }
    std::vector<UsersGroup> groups;
    if (want_groups && read_groups(session, user.ID, want_attributes, groups, err) != 0) {
      skippable = true;
      return 1;
    }
    std::string line = json_line(user, items, want_groups ? &groups : nullptr, want_attributes);
    return say_raw(line) != 0 ? kWriteFailed : 0;
  }
  Results results;
  std::string user_id = selected_user_data(users, args.requested, results, &matched);
  if (any_groups(session, args.requested, user_id, results, err) != 0) {
    skippable = true;
    return 1;
  }
  if (results.empty()) return 0;
  if (printed && !user_id.empty() && say_raw("\n") != 0) return kWriteFailed;
  if (say_raw(report_block(name, results)) != 0) return kWriteFailed;
  printed = true;
  return 0;
}

}  // namespace

int run(int argc, char** argv, const Paths& paths) {
  Args args;
  std::optional<Session> session;
  Failure failure;
  if (start_run(kStart, argc, argv, paths, args, session, failure) != 0) return fail_run(failure);

  for (const std::string& line : request_warnings(args)) warn("Warning: " + line);
  bool printed = false;
  std::set<std::string> matched;
  // With -keep-going: the status of the first user that failed.
  int status = 0;
  // Ends the run on a failure -keep-going does not pass over; otherwise keeps its status.
  auto passed_over = [&](int failed, bool skippable) {
    if (failed == kWriteFailed || !args.keep_going || !skippable) return false;
    report_cause(failure.cause);
    if (status == 0) status = failed;
    return true;
  };
  std::vector<ChosenUser> selected;
  const auto* names = std::get_if<UserNames>(&args.selector);
  if (names == nullptr && any_selected_users(*session, args.selector, args.requested, selected,
                                             failure.cause, args.json) != 0) {
    return fail_run(3, failure.cause);
  }
  for (ChosenUser& chosen : selected) {
    bool skippable = false;
    std::vector<search::UserData> user;
    user.push_back(unpacked(std::move(chosen), args.json));
    int failed = report_records(*session, args, user.front().USERNAME, user, printed, matched,
                                skippable, failure.cause);
    if (failed == 0 || passed_over(failed, skippable)) continue;
    return failed == kWriteFailed ? finish_run(1) : fail_run(failed, failure.cause);
  }
  for (const std::string& username : names != nullptr ? *names : UserNames()) {
    bool skippable = false;
    std::vector<search::UserData> users;
    int failed = lookup_user(*session, username, args.requested, users, failure.cause, &skippable,
                             args.json) != 0
                     ? 3
                     : report_records(*session, args, username, users, printed, matched, skippable,
                                      failure.cause);
    if (failed == 0 || passed_over(failed, skippable)) continue;
    return failed == kWriteFailed ? finish_run(1) : fail_run(failed, failure.cause);
  }
  for (const std::string& name : args.requested) {
    if (matched.count(name) != 0 || group_keyword(name)) continue;
    warn("Warning: item " + name +
         " matched no field, attribute or group keyword of any user reported");
  }
  return finish_run(status);
}

}  // namespace tavrin::query
