#include "tavrin-query/run.h"

#include "credentials.h"
#include "escape.h"
#include "options.h"
#include "startup.h"

namespace tavrin::query {

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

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
  if (parse_options_and_config(options, argc, argv, paths.client_conf, args, failure) != 0) {
    return -1;
  }
  args.users = split(options.value("user"), ',');
  args.attributes = options.value("attributes");
  args.extra = options.rest();
  parse_args(args);
  if (check_argument_count(argc, failure.cause) != 0) return failure.ends_with(1);
  return 0;
}

std::vector<std::string> request_warnings(const Args& args) {
  std::vector<std::string> lines;
  // Without -user the one name is empty: -user "" is an option error.
  if (args.users.size() == 1 && args.users.front().empty()) {
    lines.push_back("no -user given; the empty user name is looked up");
  }
  if (args.requested.empty()) lines.push_back("no item names given; nothing is reported");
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

int run(int argc, char** argv, const Paths& paths) {
  Args args;
  std::optional<Session> session;
  Failure failure;
  if (start_run(kStart, argc, argv, paths, args, session, failure) != 0) return fail_run(failure);

  for (const std::string& line : request_warnings(args)) warn("Warning: " + line);
  bool printed = false;
  std::set<std::string> matched;
  for (const std::string& username : args.users) {
    Results results;
    std::string user_id;
    if (any_user_data(*session, username, args.requested, results, user_id, failure.cause,
                      &matched) != 0) {
      return fail_run(3, failure.cause);
    }
    if (any_groups(*session, args.requested, user_id, results, failure.cause) != 0) {
      return fail_run(1, failure.cause);
    }
    if (results.empty()) continue;
    if (printed && !user_id.empty() && say_raw("\n") != 0) return finish_run(1);
    if (say_raw(report_block(username, results)) != 0) return finish_run(1);
    printed = true;
  }
  for (const std::string& name : args.requested) {
    if (matched.count(name) != 0 || group_keyword(name)) continue;
    warn("Warning: item " + name +
         " matched no field, attribute or group keyword of any user reported");
  }
  return finish_run(0);
}

}  // namespace tavrin::query
