#pragma once

// The fields of the search tool's user record as a report asks for them:
// one table that the item walk, the JSON items and the selections read.

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "tavrinClient/records.h"

namespace tavrin::search {

// A field: the upper-cased name that asks for it, the server's key, and its text in the record.
struct SearchField {
  std::string_view name;
  std::string_view key;
  std::string UserData::*text;
};

// In the order of kSearchFieldKeys and UserData::SENT.
inline constexpr std::array<SearchField, 5> kSearchFields = {{
    {"ID", kSearchFieldKeys[0], &UserData::ID},
    {"USERNAME", kSearchFieldKeys[1], &UserData::USERNAME},
    {"FIRSTNAME", kSearchFieldKeys[2], &UserData::FIRSTNAME},
    {"LASTNAME", kSearchFieldKeys[3], &UserData::LASTNAME},
    {"EMAIL", kSearchFieldKeys[4], &UserData::EMAIL},
}};

// The place in kSearchFields of the field an upper-cased name asks for, or -1.
inline int search_field_index(std::string_view upper) {
  for (size_t i = 0; i < kSearchFields.size(); ++i) {
    if (kSearchFields[i].name == upper) return static_cast<int>(i);
  }
  return -1;
}

// The item keywords beside the fields: names a report asks for exactly so,
// which shadow an attribute of the same name.
enum class Keyword : uint8_t { Enabled, EmailVerified, Created, RequiredActions };

struct KeywordItem {
  Keyword keyword;
  // The name that asks for it, and the server's key for it (the JSON report's).
  std::string_view name;
  std::string_view key;
};

inline constexpr std::array<KeywordItem, 4> kKeywords = {{
    {Keyword::Enabled, "enabled", "enabled"},
    {Keyword::EmailVerified, "emailverified", "emailVerified"},
    {Keyword::Created, "created", "createdTimestamp"},
    {Keyword::RequiredActions, "requiredactions", "requiredActions"},
}};

// The keyword a requested name is, or null.
inline const KeywordItem* keyword_of(std::string_view name) {
  for (const KeywordItem& item : kKeywords) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

// The keyword that asks for every attribute of the user.
inline constexpr std::string_view kAllAttributes = "all_attributes";

// The keyword that asks for the roles the user holds, which are read beside the record.
inline constexpr std::string_view kRoles = "roles";

// Whether a requested name asks for the account's state.
inline bool wants_state(const std::set<std::string>& requested) {
  for (const std::string& name : requested) {
    if (keyword_of(name) != nullptr) return true;
  }
  return false;
}

}  // namespace tavrin::search
