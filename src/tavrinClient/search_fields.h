#pragma once

// The fields of the search tool's user record as a report asks for them:
// one table that the item walk, the JSON items and the selections read.

#include <array>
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

}  // namespace tavrin::search
