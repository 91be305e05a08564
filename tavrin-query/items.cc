/*
 * Walks the names a report requests over one user record, hands each match to an ItemWriter and
 * records the matched names. Also formats creation times for the reports.
 */
#include "tavrin-query/items.h"

#include <charconv>
#include <cstdint>
#include <ctime>

#include "unicode.h"

namespace tavrin::query {

void walk_items(const search::UserData& user, const std::set<std::string>& requested,
                ItemWriter* writer, std::set<std::string>* matched) {
  // Checks go in a fixed order: keyword, roles, all_attributes, then a field by the upper-cased
  // name, and only then an attribute by the exact name.
  for (const std::string& name : requested) {
    if (const search::KeywordItem* item = search::keyword_of(name)) {
      if (writer != nullptr) writer->keyword(user, *item);
      if (matched != nullptr) matched->insert(name);
      continue;
    }
    // The roles are no part of the record: the report reads them for the user.
    if (name == search::kRoles) {
      if (matched != nullptr) matched->insert(name);
      continue;
    }
    if (name == search::kAllAttributes) {
      if (writer != nullptr && user.ATTRIBUTES) {
        for (const auto& [attribute, values] : *user.ATTRIBUTES) {
          writer->attribute(attribute, upper_case(attribute), values);
        }
      }
      if (matched != nullptr) matched->insert(name);
      continue;
    }
    std::string key = upper_case(name);
    // "attributes" in any letter case upper-cases to this key and is passed over without being
    // marked as matched.
    if (key == "ATTRIBUTES") continue;
    int field = search::search_field_index(key);
    if (field < 0) {
      if (!user.ATTRIBUTES) continue;
      auto it = user.ATTRIBUTES->find(name);
      if (it == user.ATTRIBUTES->end()) continue;
      if (writer != nullptr) writer->attribute(name, key, it->second);
    } else if (writer != nullptr) {
      writer->field(user, static_cast<size_t>(field));
    }
    if (matched != nullptr) matched->insert(name);
  }
}

std::string created_text(const Json& created) {
  int64_t millis = 0;
  const std::string* text = created.is_number() ? &created.number_text() : nullptr;
  if (text == nullptr) return value_as_text(created);
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), millis);
  // A fraction, an exponent or a value outside int64 fails the parse, and the number is returned
  // as sent.
  if (ec != std::errc() || end != text->data() + text->size()) return value_as_text(created);
  // Whole seconds, rounded down also before 1970.
  auto seconds = static_cast<time_t>(millis / 1000 - (millis % 1000 < 0 ? 1 : 0));
  struct tm utc {};
  char out[32];
  if (gmtime_r(&seconds, &utc) == nullptr ||
      std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
    return value_as_text(created);
  }
  return out;
}

}  // namespace tavrin::query
