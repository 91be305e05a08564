#include "tavrin-merge/batch.h"

#include "line_reader.h"
#include "process.h"
#include "tavrinClient/selection.h"

namespace tavrin::merge {

namespace {

constexpr const char kNotABatchLine[] = "not a JSON object with user and merge";
// The most memory the line buffer keeps from one line for the next.
constexpr size_t kKeptLineCapacity = size_t{1} << 20;

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The merge of a batch line, and whether the line held it as a map.
struct LineMerge {
  update::MergeInput* input;
  bool read = false;
};

bool decode_value(JsonReader& reader, LineMerge& merge) {
  merge.read = true;
  return decode_value(reader, *merge.input);
}

std::string line_name(size_t number) { return "line " + std::to_string(number); }

// A line that is not a merge: the message on standard output, the cause on standard error.
void refuse_line(size_t number, const std::string& why, BatchTally& tally) {
  ++tally.lines;
  ++tally.failed;
  say(line_name(number) + ": " + kNotABatchLine);
  report_cause(line_name(number) + ": " + why);
}

// Merges one line; its outcome tells whether the batch goes on after it.
void merge_line(MergeRun& run, size_t number, std::string_view line, BatchTally& tally,
                MergeOutcome& outcome) {
  std::string user;
  update::MergeInput input;
  LifecycleRequest lifecycle;
  FieldSettings fields;
  bool merged = true;
  std::string why;
  if (decode_batch_line(line, user, input, why, &lifecycle, &merged, &fields) != 0) {
    refuse_line(number, why, tally);
    return;
  }
  // Every line the merge writes names the batch line and its user.
  std::string prefix = line_name(number);
  prefix += " (";
  prefix += user;
  prefix += "): ";
  set_line_prefix(std::move(prefix));
  if (merged) warn_of_input(input);
  if (fields.any()) set_fields(fields, input.user);
  // The line's own keys choose its lookup, whatever the lines before asked.
  run.include_disabled = fields.finds_disabled();
  const bool updates = merged || fields.any();
  Failure failure;
  int done =
      lifecycle.any() || !updates
          ? change_user(run, user, lifecycle, updates ? &input.user : nullptr, "", outcome, failure)
          : merge_user(run, user, std::move(input.user), outcome, failure);
  if (done != 0 && !failure.cause.empty()) report_cause(failure.cause);
  set_line_prefix("");
  if (outcome.abandoned) return;
  ++tally.lines;
  // An update applied is counted as such, logged or not: its cause says the rest.
  if (done != 0 && !outcome.unlogged) {
    ++tally.failed;
  } else if (outcome.unchanged) {
    ++tally.unchanged;
  } else {
    ++tally.updated;
  }
}

// Why the batch ended before the end of its file, for the summary; "" when it did not.
std::string stop_note(int signal, size_t number, const MergeOutcome& last) {
  if (signal != 0) {
    std::string note = "; stopped by ";
    note += stop_signal_name(signal);
    if (last.abandoned) return note + " before line " + std::to_string(number);
    if (number == 0) return note + " before the first line";
    return note + " after line " + std::to_string(number);
  }
  if (last.unlogged) {
    return "; stopped after line " + std::to_string(number) + ", whose update could not be logged";
  }
  return "";
}

// The true or false of a member of a line's change maps.
int switch_of(const Json& value, const std::string& what, bool& on, std::string& err) {
  if (!value.is_boolean()) {
    err = what + " is neither true nor false";
    return -1;
  }
  on = value.boolean();
  return 0;
}

// Role names to true (grant) or false (revoke), of the realm or of client.
int decode_roles(const Json& map, const std::string& client, const std::string& what,
                 LifecycleRequest& request, std::string& err) {
  if (!map.is_object()) {
    err = what + " is not a JSON object of role names";
    return -1;
  }
  for (const auto& [name, value] : JsonMap(map.members().begin(), map.members().end())) {
    bool grant = false;
    if (switch_of(value, std::string(what).append(".").append(name), grant, err) != 0) return -1;
    (grant ? request.grant : request.revoke).push_back({client, name});
  }
  return 0;
}

// The groups, roles and logout of a batch line into the request.
int decode_changes(const std::optional<JsonMap>& groups, bool has_groups,
                   const std::optional<JsonMap>& roles, bool has_roles,
                   const std::optional<Json>& logout, LifecycleRequest& request, std::string& err) {
  if (has_groups && !groups) {
    err = "groups is not a JSON object of group paths";
    return -1;
  }
  if (has_roles && !roles) {
    err = "roles is not a JSON object with realm and clients";
    return -1;
  }
  for (const auto& [path, value] : groups ? *groups : JsonMap{}) {
    bool join = false;
    if (switch_of(value, "groups." + path, join, err) != 0) return -1;
    std::string complaint = group_path_complaint(path);
    if (!complaint.empty()) {
      err = std::string("groups.").append(path).append(": ").append(complaint);
      return -1;
    }
    (join ? request.join : request.leave).push_back(path);
  }
  for (const auto& [key, value] : roles ? *roles : JsonMap{}) {
    if (key != "realm" && key != "clients") {
      err = "the key roles." + key + " is neither realm nor clients";
      return -1;
    }
  }
  // The realm's roles first, then each client's.
  if (roles && roles->count("realm") != 0 &&
      decode_roles(roles->at("realm"), "", "roles.realm", request, err) != 0) {
    return -1;
  }
  if (roles && roles->count("clients") != 0) {
    const Json& clients = roles->at("clients");
    if (!clients.is_object()) {
      err = "roles.clients is not a JSON object of clientIds";
      return -1;
    }
    for (const auto& [client, map] : clients.members()) {
      if (decode_roles(map, client, "roles.clients." + client, request, err) != 0) return -1;
    }
  }
  if (logout && switch_of(*logout, "logout", request.logout, err) != 0) return -1;
  std::string conflict = conflict_of(request);
  if (!conflict.empty()) {
    err = conflict;
    return -1;
  }
  return 0;
}

// The keys of a batch line that set the user's fields, as read.
struct FieldKeys {
  std::optional<Json> enabled;
  std::optional<Json> email_verified;
  std::optional<Json> required_actions;
  std::optional<Json> include_disabled;
};

// The fields a batch line sets into settings.
int decode_fields(const FieldKeys& keys, FieldSettings& settings, std::string& err) {
  bool on = false;
  if (keys.enabled) {
    if (switch_of(*keys.enabled, "enabled", on, err) != 0) return -1;
    settings.enabled = on;
  }
  if (keys.email_verified) {
    if (switch_of(*keys.email_verified, "emailVerified", on, err) != 0) return -1;
    settings.email_verified = on;
  }
  if (keys.include_disabled &&
      switch_of(*keys.include_disabled, "includeDisabled", settings.include_disabled, err) != 0) {
    return -1;
  }
  if (!keys.required_actions) return 0;
  const Json& actions = *keys.required_actions;
  TextList& names = settings.required_actions.emplace();
  for (size_t i = 0; actions.is_array() && i < actions.elements().size(); ++i) {
    const Json& action = actions.elements()[i];
    if (!action.is_string() || action.text().empty()) break;
    names.push_back(action.text());
  }
  if (!actions.is_array() || names.size() != actions.elements().size()) {
    err = "requiredActions is not a JSON list of action names";
    return -1;
  }
  return 0;
}

// The creation and deletion of a batch line's user into the request.
int decode_account(const std::optional<Json>& create, const std::optional<Json>& remove,
                   LifecycleRequest& request, std::string& err) {
  if (create && switch_of(*create, "create", request.create, err) != 0) return -1;
  return remove ? switch_of(*remove, "delete", request.remove, err) : 0;
}

// The complaint about a deleting line that holds another change; "" for none.
std::string deletion_conflict(bool has_merge, bool has_groups, bool has_roles,
                              const std::optional<Json>& logout, const FieldKeys& fields,
                              bool create) {
  const std::pair<const char*, bool> others[] = {
      {"merge", has_merge},
      {"create", create},
      {"enabled", fields.enabled.has_value()},
      {"emailVerified", fields.email_verified.has_value()},
      {"requiredActions", fields.required_actions.has_value()},
      {"groups", has_groups},
      {"roles", has_roles},
      {"logout", logout.has_value()}};
  for (const auto& [key, given] : others) {
    if (given) return std::string("delete deletes the user: it cannot be given with ") + key;
  }
  return "";
}

}  // namespace

int decode_batch_line(std::string_view line, std::string& user, update::MergeInput& input,
                      std::string& err, LifecycleRequest* lifecycle, bool* merged,
                      FieldSettings* fields) {
  JsonReader reader(line);
  if (reader.kind() != JsonReader::Kind::Map) {
    err = reader.skip() && reader.finish() ? kNotABatchLine : reader.error();
    return -1;
  }
  user.clear();
  input = {};
  LineMerge merge{&input};
  bool has_user = false;
  bool has_merge = false;
  std::vector<std::string> unknown;
  std::vector<std::string> repeated;
  std::optional<JsonMap> groups;
  std::optional<JsonMap> roles;
  std::optional<Json> logout;
  std::optional<Json> create;
  std::optional<Json> remove;
  FieldDecoder decoder;
  bool has_groups = false;
  bool has_roles = false;
  // Every JSON reader must see the same user in the line: a key in another
  // letter case, or one given twice, would name another user to some of them.
  decoder.exact_keys()
      .collect_unknown(unknown)
      .collect_repeated(repeated)
      .text("user", user, &has_user)
      .object("merge", merge, &has_merge);
  if (lifecycle != nullptr) {
    decoder.map("groups", groups, nullptr, &has_groups)
        .map("roles", roles, nullptr, &has_roles)
        .value("logout", logout)
        .value("create", create)
        .value("delete", remove);
  }
  FieldKeys field_keys;
  if (fields != nullptr) {
    decoder.value("enabled", field_keys.enabled)
        .value("emailVerified", field_keys.email_verified)
        .value("requiredActions", field_keys.required_actions)
        .value("includeDisabled", field_keys.include_disabled);
  }
  bool read = decoder.apply(reader);
  if (!read || !reader.finish()) {
    err = reader.error();
    return -1;
  }
  const bool changes =
      has_groups || has_roles || logout.has_value() || create.has_value() || remove.has_value();
  if (!unknown.empty()) {
    err = "the key " + unknown.front() + " is neither user nor merge";
  } else if (!repeated.empty()) {
    err = "the key " + repeated.front() + " is given more than once";
  } else if (!has_user) {
    err = "user is missing";
  } else if ((changes &&
              decode_changes(groups, has_groups, roles, has_roles, logout, *lifecycle, err) != 0) ||
             (fields != nullptr && decode_fields(field_keys, *fields, err) != 0) ||
             (changes && decode_account(create, remove, *lifecycle, err) != 0) ||
             (lifecycle != nullptr && lifecycle->remove &&
              !(err = deletion_conflict(has_merge, has_groups, has_roles, logout, field_keys,
                                        lifecycle->create))
                   .empty())) {
    return -1;
  } else if (!has_merge && !changes && !(fields != nullptr && fields->any())) {
    err = "merge is missing";
  } else if (!has_merge) {
    *merged = false;
    if (user.empty()) {
      err = "user is not a text that names a user";
      return -1;
    }
    return 0;
  } else if (!merge.read) {
    err = "merge is not a JSON object";
  } else if (user.empty()) {
    // An empty name would look up, and set aside, every user of the realm.
    err = "user is not a text that names a user";
  } else {
    return 0;
  }
  return -1;
}

std::string batch_summary(const BatchTally& tally, bool dry_run) {
  std::string text = std::to_string(tally.lines);
  text += tally.lines == 1 ? " line: " : " lines: ";
  text += std::to_string(tally.updated);
  text += dry_run ? " would be updated, " : " updated, ";
  text += std::to_string(tally.failed);
  text += " failed, ";
  text += std::to_string(tally.unchanged);
  text += " unchanged";
  if (dry_run) text += " (a dry run: nothing was sent)";
  return text;
}

int run_batch(MergeRun& run, const std::string& path) {
  LineReader reader(kMaxBatchLine);
  std::string err;
  if (reader.open(path, err) != 0) {
    say("Cant prepare data from a JSON file, check the file");
    return fail_run(1, "cannot read the batch file: " + err);
  }
  BatchTally tally;
  std::string line;
  size_t number = 0;
  // The last line's outcome: an update not logged or not sent stops the batch.
  MergeOutcome last;
  LineReader::Got got = LineReader::Got::End;
  // One line at a time: each update sends back the whole record it read, and
  // the server has no conditional update, so lines run side by side would need
  // the lines of one user kept in order, one in flight at a time.
  while (stop_signal() == 0 && !last.unlogged &&
         ((got = reader.next(line, err)) == LineReader::Got::Line ||
          got == LineReader::Got::TooLong)) {
    ++number;
    if (got == LineReader::Got::TooLong) {
      refuse_line(number, "longer than " + std::to_string(kMaxBatchLine) + " bytes", tally);
      continue;
    }
    if (blank(line)) continue;
    last = MergeOutcome();
    merge_line(run, number, line, tally, last);
    // A long line's memory is not held for the short ones after it.
    if (line.capacity() > kKeptLineCapacity) {
      std::string().swap(line);
      give_back_free_memory();
    }
  }
  const int signal = stop_signal();
  bool read_failed = got == LineReader::Got::Failed;
  warn(batch_summary(tally, run.dry_run) + stop_note(signal, number, last));
  if (signal != 0) return finish_run(128 + signal);
  if (read_failed) return fail_run(1, "cannot read the batch file: " + err);
  return finish_run(tally.failed == 0 && !last.unlogged ? 0 : 1);
}

}  // namespace tavrin::merge
