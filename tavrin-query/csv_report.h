#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tavrinClient/client.h"
#include "tavrinClient/lifecycle.h"

namespace tavrin::query {

// Separates the values of one cell; a value's own "|" and "\" are written
// "\|" and "\\", so that no value can be taken for two.
inline constexpr char kCsvValueSeparator = '|';

// One cell as RFC 4180 writes it: in double quotes, its quotes doubled, when
// it holds a comma, a quote, a line feed or another control character. A text
// that a spreadsheet could take for a formula (starting with "=", "+", "-",
// "@", a tab or a carriage return), or that starts with "'", gets a "'" in
// front, so that a cell starting with "'" always had one put there.
std::string csv_cell(std::string_view text);

// The values joined with kCsvValueSeparator, each escaped.
std::string csv_values(const std::vector<std::string>& values);

// The header row: "username", then the items in the order given.
std::string csv_header(const std::vector<std::string>& items);

// One user's row: the user name, then a cell for each item: a field's text,
// an attribute's values, a keyword's value, the group paths for groups, the
// roles' texts for roles (a client's as CLIENT/ROLE, in byte order), and
// for groups_attributes and all_attributes compact JSON objects (path or
// attribute name to values). An item the user lacks gives an empty cell.
std::string csv_row(const search::UserData& user, const std::vector<std::string>& items,
                    const std::vector<UsersGroup>* groups,
                    const std::vector<HeldRole>* roles = nullptr);

}  // namespace tavrin::query
