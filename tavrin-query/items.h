#pragma once

#include <set>
#include <string>

#include "tavrinClient/client.h"
#include "tavrinClient/search_fields.h"

namespace tavrin::query {

// Receives the items of one user record that walk_items finds; the text
// report and the JSON report each write them their own way.
class ItemWriter {
 public:
  virtual ~ItemWriter() = default;
  // A requested field, by its place in search::kSearchFields.
  virtual void field(const search::UserData& user, size_t index) = 0;
  // A requested attribute the record holds: its name as requested, the
  // report's upper-cased key for it, and its values as sent.
  virtual void attribute(const std::string& name, const std::string& key, const Json& values) = 0;
  // A requested keyword of the account's state.
  virtual void keyword(const search::UserData& user, const search::KeywordItem& item) = 0;
};

// The text of a creation time in milliseconds since 1970 as sent, in UTC as
// 2026-12-17T18:25:00Z; a value that is no such number is written as sent.
std::string created_text(const Json& created);

// Walks the requested names over one record, in their order: a name is a
// keyword exactly so (all_attributes: every attribute of the record, in name
// order; roles: nothing here, as the report reads them beside the record),
// or a field in any letter case; "attributes" asks for nothing, any
// other name is the attribute of exactly that name. Hands each item the record holds
// to writer (when given) and adds its name to matched (when given).
void walk_items(const search::UserData& user, const std::set<std::string>& requested,
                ItemWriter* writer, std::set<std::string>* matched);

}  // namespace tavrin::query
