/*
 * Turns user records into CSV text. csv_row builds each cell either from the group and role lists
 * read beside the record or through walk_items with a fresh CsvItems writer per item, and passes
 * every cell through csv_cell. csv_values joins the values inside one cell. The header and each
 * row end in a line feed.
 */
#include "tavrin-query/csv_report.h"

#include <set>

#include "escape.h"
#include "tavrin-query/items.h"

namespace tavrin::query {

namespace {

// The texts of an attribute's values: each element of a list, a bare value as one.
std::vector<std::string> value_texts(const Json& values) {
  // A null value gives no texts, so the cell stays empty; a bare value counts as a one-element
  // list.
  std::vector<std::string> texts;
  if (values.is_null()) return texts;
  if (!values.is_array()) return {value_as_text(values)};
  for (const Json& value : values.elements()) texts.push_back(value_as_text(value));
  return texts;
}

// Writes the cell of one item (all_attributes: one JSON object of them all).
class CsvItems : public ItemWriter {
 public:
  // One writer serves one item of one row. text starts empty, so an item the record lacks leaves
  // an empty cell; with every_attribute_ the attributes gather in all_ instead of text.
  explicit CsvItems(bool every_attribute) : every_attribute_(every_attribute) {}

  void field(const search::UserData& user, size_t index) override {
    text = user.*search::kSearchFields[index].text;
  }

  void attribute(const std::string& name, const std::string&, const Json& values) override {
    if (every_attribute_) {
      all_[name] = values;
    } else {
      text = csv_values(value_texts(values));
    }
  }

  void keyword(const search::UserData& user, const search::KeywordItem& item) override {
    const search::AccountState* state = user.STATE.get();
    switch (item.keyword) {
      case search::Keyword::Enabled:
        // A record without state counts as enabled but not as e-mail verified, as in the JSON
        // report.
        text = state == nullptr || state->Enabled ? "true" : "false";
        break;
      case search::Keyword::EmailVerified:
        text = state != nullptr && state->EmailVerified ? "true" : "false";
        break;
      case search::Keyword::Created:
        if (state != nullptr && state->CREATED) text = created_text(*state->CREATED);
        break;
      case search::Keyword::RequiredActions:
        if (state != nullptr && state->REQUIRED_ACTIONS) {
          text = csv_values(value_texts(*state->REQUIRED_ACTIONS));
        }
        break;
    }
  }

  // The cell's text once the item is walked.
  std::string done() {
    // all_ is a std::map, so the object's members come out in name order.
    if (every_attribute_) write_json(Json(all_), text);
    return text;
  }

  std::string text;

 private:
  const bool every_attribute_;
  std::map<std::string, Json> all_;
};

// The cell of groups or groups_attributes.
std::string groups_cell(const std::vector<UsersGroup>& groups, bool attributes) {
  if (!attributes) {
    std::vector<std::string> paths;
    paths.reserve(groups.size());
    for (const UsersGroup& group : groups) paths.push_back(group.GROUP_PATH);
    return csv_values(paths);
  }
  // Keyed by path: a group without attributes maps to an empty object, and of two groups with one
  // path the later one wins.
  std::map<std::string, Json> by_path;
  for (const UsersGroup& group : groups) {
    by_path[group.GROUP_PATH] =
        group.GROUP_ATTRIBUTES ? Json(*group.GROUP_ATTRIBUTES) : Json::object();
  }
  std::string text;
  write_json(Json(by_path), text);
  return text;
}

// The cell of roles: the texts, in the order read.
std::string roles_cell(const std::vector<HeldRole>& roles) {
  std::vector<std::string> texts;
  texts.reserve(roles.size());
  for (const HeldRole& role : roles) texts.push_back(held_role_text(role));
  return csv_values(texts);
}

}  // namespace

std::string csv_cell(std::string_view text) {
  // Control characters are escaped as in every line the tools write, so that a row stays one
  // line and no cell can steer a terminal.
  const std::string escaped = escape_controls(text);
  std::string value;
  // Example: the text =1,"a" gets the apostrophe, '=1,"a"; it then holds a comma and quotes, so
  // the cell is "'=1,""a""".
  if (!escaped.empty() &&
      std::string_view("=+-@'").find(escaped.front()) != std::string_view::npos) {
    value += '\'';
  }
  value += escaped;
  // Only a comma or a double quote in the prefixed text chooses quoting; an empty text gives an
  // empty, unquoted cell.
  bool quoted = false;
  for (char c : value) {
    if (c == ',' || c == '"') quoted = true;
  }
  if (!quoted) return value;
  std::string cell = "\"";
  for (char c : value) {
    if (c == '"') cell += '"';
    cell += c;
  }
  cell += '"';
  return cell;
}

std::string csv_values(const std::vector<std::string>& values) {
  std::string joined;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined += kCsvValueSeparator;
    // Example: {"a|b", "c\"} joins to a\|b|c\\; no values give the empty string.
    for (char c : values[i]) {
      if (c == kCsvValueSeparator || c == '\\') joined += '\\';
      joined += c;
    }
  }
  return joined;
}

std::string csv_header(const std::vector<std::string>& items) {
  std::string row = "username";
  for (const std::string& item : items) {
    row += ',';
    row += csv_cell(item);
  }
  row += '\n';
  return row;
}

std::string csv_row(const search::UserData& user, const std::vector<std::string>& items,
                    const std::vector<UsersGroup>* groups, const std::vector<HeldRole>* roles) {
  std::string row = csv_cell(user.USERNAME);
  for (const std::string& item : items) {
    row += ',';
    // Group and role items are caught before the walk, so they never reach CsvItems; a null list
    // leaves their cell empty.
    if (item == "groups" || item == "groups_attributes") {
      if (groups != nullptr) row += csv_cell(groups_cell(*groups, item == "groups_attributes"));
      continue;
    }
    if (item == search::kRoles) {
      if (roles != nullptr) row += csv_cell(roles_cell(*roles));
      continue;
    }
    // The walk is given just this item, so the writer's text is this one cell.
    CsvItems writer(item == search::kAllAttributes);
    walk_items(user, {item}, &writer, nullptr);
    row += csv_cell(writer.done());
  }
  row += '\n';
  return row;
}

}  // namespace tavrin::query
