#include "tavrin-query/run.h"

#include "credentials.h"
#include "escape.h"
#include "options.h"
#include "startup.h"
#include "tavrin-query/report.h"

namespace tavrin::query {

namespace {

// A failed login ends a search with status 2.
constexpr ToolStart<Args> kStart{{"tavrin-query", 2}, get_args};

// The item names that are understood without a field or attribute of their name.
bool group_keyword(const std::string& name) {
  return name == "groups" || name == "groups_attributes";
}

// Lets go of every read sent ahead once the report ends, before the logout goes alone.
struct AheadDropper {
  explicit AheadDropper(HttpClient& client) : http(client) {}
  AheadDropper(const AheadDropper&) = delete;
  AheadDropper& operator=(const AheadDropper&) = delete;
  ~AheadDropper() { http.drop_ahead(static_cast<size_t>(-1)); }
  HttpClient& http;
};

}  // namespace

void parse_args(Args& args) {
  auto add = [&args](const std::string& name) {
    if (args.requested.insert(name).second) args.items.push_back(name);
  };
  if (!args.attributes.empty()) add(args.attributes);
  for (const std::string& name : args.extra) add(name);
}

int get_args(int argc, char** argv, const Paths& paths, Args& args, Failure& failure) {
  OptionSet options(argc > 0 ? argv[0] : "tavrin-query");
  options.declare("attributes", "an <attribute> for searching");
  options.declare_choice("format", "the report's <format>: text (the default), json or csv",
                         {"text", "json", "csv"});
  options.declare_flag("keep-going",
                       "go on after a user that is not found or whose groups cannot be read");
  declare_selectors(options, args.selector);
  options.declare_flag("include-disabled", "report disabled users too, with any selector");
  // After the item names these stay item names, as they always have.
  options.originals({"user", "endpoint", "attributes"});
  if (parse_options_and_config(options, argc, argv, paths.client_conf, args, failure) != 0) {
    return -1;
  }
  if (options.given("client") && !options.given("role")) {
    return failure.ends_with(option_exit_status(
        options.refuse("-client names the client whose role -role names: give -role")));
  }
  select_user_names(options, args.selector);
  args.attributes = options.value("attributes");
  args.extra = options.rest();
  args.keep_going = options.flag("keep-going");
  args.include_disabled = options.flag("include-disabled");
  args.json = options.value("format") == "json";
  args.csv = options.value("format") == "csv";
  // Whatever else the run prints, standard output must parse as JSON lines or CSV.
  if (args.json || args.csv) send_messages_to_stderr();
  parse_args(args);
  // A list of names keeps its one request at a time unless -parallel asks otherwise.
  if (args.parallel == 0 && !std::holds_alternative<UserNames>(args.selector)) {
    args.parallel = kDefaultParallel;
  }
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
  // The JSON and CSV reports still have a line for each user.
  if (args.requested.empty() && !args.json && !args.csv) {
    lines.push_back("no item names given; nothing is reported");
  }
  if (args.attributes.find(',') != std::string::npos) {
    lines.push_back("-attributes takes one item name; " + args.attributes +
                    " is requested as one name");
  }
  return lines;
}

int run(int argc, char** argv, const Paths& paths) {
  Args args;
  std::optional<Session> session;
  Failure failure;
  if (start_run(kStart, argc, argv, paths, args, session, failure) != 0) return fail_run(failure);

  for (const std::string& line : request_warnings(args)) warn("Warning: " + line);
  // With -keep-going: the status of the first user that failed.
  int status = 0;
  // Ends the run on a failure -keep-going does not pass over; otherwise keeps its status.
  auto passed_over = [&](int failed, bool skippable) {
    if (failed == Reporter::kWriteFailed || !args.keep_going || !skippable) return false;
    report_cause(failure.cause);
    if (status == 0) status = failed;
    return true;
  };
  Reporter reporter(*session, args.requested, args.json, args.csv ? &args.items : nullptr);
  const auto* names = std::get_if<UserNames>(&args.selector);
  std::vector<ChosenUser> selected;
  if (names == nullptr &&
      any_selected_users(*session, args.selector, args.requested, selected, failure.cause,
                         args.json, args.include_disabled) != 0) {
    return fail_run(3, failure.cause);
  }
  // The names are looked up one by one; a selection has read its users already.
  const size_t count = names != nullptr ? names->size() : selected.size();
  HttpClient& http = session->http();
  // The first reads of the next users go out ahead of their turn, a few users per
  // request in flight, so that the answers waiting for their turn stay few.
  const size_t window = 4 * http.limits().parallel;
  size_t planned = 0;
  auto send_ahead = [&](size_t turn) {
    if (!http.sends_ahead()) return;
    http.drop_ahead(turn);
    for (; planned < count && planned < turn + window; ++planned) {
      if (names != nullptr) {
        SendUserLookupAhead(*session, (*names)[planned], args.include_disabled, planned);
      } else {
        reporter.send_ahead(selected[planned].ID, planned);
      }
    }
  };
  AheadDropper dropper(http);
  for (size_t i = 0; i < count; ++i) {
    send_ahead(i);
    bool skippable = false;
    std::vector<search::UserData> users;
    int failed = 0;
    if (names != nullptr) {
      failed = lookup_user(*session, (*names)[i], args.requested, users, failure.cause, &skippable,
                           args.json || args.csv, args.include_disabled) != 0
                   ? 3
                   : 0;
    } else {
      users.push_back(unpacked(std::move(selected[i]), args.json || args.csv));
    }
    const std::string& name = names != nullptr ? (*names)[i] : users.front().USERNAME;
    if (failed == 0) failed = reporter.report(name, users, skippable, failure.cause);
    if (failed == 0 || passed_over(failed, skippable)) continue;
    return failed == Reporter::kWriteFailed ? finish_run(1) : fail_run(failed, failure.cause);
  }
  for (const std::string& name : args.requested) {
    if (reporter.matched().count(name) != 0 || group_keyword(name)) continue;
    warn("Warning: item " + name +
         " matched no field, attribute or group keyword of any user reported");
  }
  return finish_run(status);
}

}  // namespace tavrin::query
