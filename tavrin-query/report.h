#pragma once

#include <set>
#include <string>
#include <vector>

#include "tavrin-query/user_service.h"

namespace tavrin::query {

// One report block: "result for NAME:" and the key=value lines in key order,
// control characters in the name, keys and values escaped.
std::string report_block(const std::string& username, const Results& results);

// Writes a run's report on standard output, one user after another: the
// text report's blocks, with json one JSON line per user, or with CSV the
// header row before the first user's row.
class Reporter {
 public:
  // What report gives for a failed write to standard output.
  static constexpr int kWriteFailed = -1;

  // With csv_items, the CSV report with these columns.
  Reporter(Session& session, const std::set<std::string>& requested, bool json,
           const std::vector<std::string>* csv_items = nullptr);

  // One user's part of the report, from the records that name it, under the
  // name as given: 0, the exit status its failure gives (1 for the groups
  // and the roles) with err set, or kWriteFailed. skippable tells whether
  // -keep-going may go on past the failure.
  int report(const std::string& name, const std::vector<search::UserData>& users, bool& skippable,
             std::string& err);

  // Sends ahead the reads the report of the user with this ID makes first, tagged tag.
  void send_ahead(const std::string& user_id, size_t tag);

  // The requested names that matched a field or an attribute of a user reported.
  const std::set<std::string>& matched() const { return matched_; }

 private:
  // The JSON line or the CSV row of the last record.
  int report_line(const std::vector<search::UserData>& users, bool& skippable, std::string& err);
  int report_text(const std::string& name, const std::vector<search::UserData>& users,
                  bool& skippable, std::string& err);

  Session& session_;
  const std::set<std::string> requested_;
  const bool json_;
  const std::vector<std::string>* csv_items_;
  const bool want_attributes_;
  const bool want_groups_;
  const bool want_roles_;
  // Whether a text block or the CSV header was printed.
  bool printed_ = false;
  std::set<std::string> matched_;
};

}  // namespace tavrin::query
