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
// text report's blocks, or with json one JSON line per user.
class Reporter {
 public:
  // What report gives for a failed write to standard output.
  static constexpr int kWriteFailed = -1;

  Reporter(Session& session, const std::set<std::string>& requested, bool json);

  // One user's part of the report, from the records that name it, under the
  // name as given: 0, the exit status its failure gives (1 for the groups)
  // with err set, or kWriteFailed. skippable tells whether -keep-going may go
  // on past the failure.
  int report(const std::string& name, const std::vector<search::UserData>& users, bool& skippable,
             std::string& err);

  // The requested names that matched a field or an attribute of a user reported.
  const std::set<std::string>& matched() const { return matched_; }

 private:
  int report_json(const std::vector<search::UserData>& users, bool& skippable, std::string& err);
  int report_text(const std::string& name, const std::vector<search::UserData>& users,
                  bool& skippable, std::string& err);

  Session& session_;
  const std::set<std::string> requested_;
  const bool json_;
  const bool want_attributes_;
  const bool want_groups_;
  // Whether a text block was printed, after which the next one is set apart.
  bool printed_ = false;
  std::set<std::string> matched_;
};

}  // namespace tavrin::query
