/*
 * Writes each user's part of the report. Reporter::report chooses between text blocks and, for
 * JSON and CSV, one line from the last record, reading groups and roles through the session.
 * matched_ and printed_ carry across users. send_ahead lets the reads for later users go out
 * before their turn, tagged with that turn.
 */
#include "tavrin-query/report.h"

#include "escape.h"
#include "tavrin-query/csv_report.h"
#include "tavrin-query/items.h"
#include "tavrin-query/json_report.h"

namespace tavrin::query {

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
    // A key without a value gets no line.
    if (!value) continue;
    append_escaped(block, key);
    block += '=';
    append_escaped(block, *value);
    block += '\n';
  }
  return block;
}

// groups_attributes implies reading the groups too, with their attributes.
Reporter::Reporter(Session& session, const std::set<std::string>& requested, bool json,
                   const std::vector<std::string>* csv_items)
    : session_(session),
      requested_(requested),
      json_(json),
      csv_items_(csv_items),
      want_attributes_(requested.count("groups_attributes") != 0),
      want_groups_(want_attributes_ || requested.count("groups") != 0),
      want_roles_(requested.count(std::string(search::kRoles)) != 0) {}

void Reporter::send_ahead(const std::string& user_id, size_t tag) {
  if (want_groups_) SendUsersGroupAhead(session_, user_id, want_attributes_, tag);
  if (want_roles_) SendEffectiveRolesAhead(session_, user_id, tag);
}

int Reporter::report(const std::string& name, const std::vector<search::UserData>& users,
                     bool& skippable, std::string& err) {
  // Cleared first, so an earlier user's value never survives a success or a write failure.
  skippable = false;
  if (json_ || csv_items_ != nullptr) return report_line(users, skippable, err);
  return report_text(name, users, skippable, err);
}

int Reporter::report_line(const std::vector<search::UserData>& users, bool& skippable,
                          std::string& err) {
  // The last record listed is reported, and its groups read, as in the text report.
  const search::UserData& user = users.back();
  // Earlier records only add to matched_, so a name found only on them still counts as matched.
  for (size_t i = 0; i + 1 < users.size(); ++i)
    walk_items(users[i], requested_, nullptr, &matched_);
  Json items = csv_items_ != nullptr ? Json() : json_items(user, requested_, &matched_);
  // The CSV row walks the record per column itself, so this walk only marks the matched names.
  if (csv_items_ != nullptr) walk_items(user, requested_, nullptr, &matched_);
  std::vector<UsersGroup> groups;
  // A failed group or role read returns 1 and is marked as one that -keep-going may pass over.
  if (want_groups_ && read_groups(session_, user.ID, want_attributes_, groups, err) != 0) {
    skippable = true;
    return 1;
  }
  std::vector<HeldRole> roles;
  if (want_roles_ && read_roles(session_, user.ID, roles, err) != 0) {
    skippable = true;
    return 1;
  }
  const std::vector<UsersGroup>* listed = want_groups_ ? &groups : nullptr;
  const std::vector<HeldRole>* held = want_roles_ ? &roles : nullptr;
  if (csv_items_ == nullptr) {
    return say_raw(json_line(user, items, listed, want_attributes_, held)) != 0 ? kWriteFailed : 0;
  }
  // The header goes out in the same write as the first row.
  std::string rows = printed_ ? "" : csv_header(*csv_items_);
  printed_ = true;
  rows += csv_row(user, *csv_items_, listed, held);
  return say_raw(rows) != 0 ? kWriteFailed : 0;
}

int Reporter::report_text(const std::string& name, const std::vector<search::UserData>& users,
                          bool& skippable, std::string& err) {
  Results results;
  std::string user_id = selected_user_data(users, requested_, results, &matched_);
  if (any_groups(session_, requested_, user_id, results, err) != 0 ||
      any_roles(session_, requested_, user_id, results, err) != 0) {
    skippable = true;
    return 1;
  }
  // A user with nothing found prints nothing and still counts as a success.
  if (results.empty()) return 0;
  // An empty line separates this block from an earlier one when user_id is not empty.
  if (printed_ && !user_id.empty() && say_raw("\n") != 0) return kWriteFailed;
  if (say_raw(report_block(name, results)) != 0) return kWriteFailed;
  printed_ = true;
  return 0;
}

}  // namespace tavrin::query
