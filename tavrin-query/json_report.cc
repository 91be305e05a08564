#include "tavrin-query/json_report.h"

#include "unicode.h"

namespace tavrin::query {

namespace {

// The position of a requested name among the fields (compared upper-cased),
// or -1 when it names none.
int field_index(const std::string& upper) {
  static const char* const kUpper[] = {"ID", "USERNAME", "FIRSTNAME", "LASTNAME", "EMAIL"};
  for (int i = 0; i < 5; ++i) {
    if (upper == kUpper[i]) return i;
  }
  return -1;
}

void append_text(const std::string& text, std::string& out) { write_json_shown(Json(text), out); }

}  // namespace

Json json_items(const search::UserData& user, const std::set<std::string>& requested,
                std::set<std::string>* matched) {
  JsonMap items;
  for (const std::string& name : requested) {
    std::string upper = upper_case(name);
    if (upper == "ATTRIBUTES") continue;
    int field = field_index(upper);
    if (field >= 0) {
      if (matched != nullptr) matched->insert(name);
      const auto index = static_cast<size_t>(field);
      if (user.SENT[index]) items[std::string(search::kSearchFieldKeys[index])] = *user.SENT[index];
      continue;
    }
    if (!user.ATTRIBUTES) continue;
    auto it = user.ATTRIBUTES->find(name);
    if (it == user.ATTRIBUTES->end()) continue;
    if (matched != nullptr) matched->insert(name);
    const Json& values = it->second;
    if (values.is_null()) continue;
    // A single value the server sent bare is still one of the attribute's values.
    items[name] = values.is_array() ? values : Json::array({values});
  }
  return Json(items);
}

std::string json_line(const search::UserData& user, const Json& items,
                      const std::vector<UsersGroup>* groups, bool group_attributes) {
  std::string line = "{\"username\":";
  append_text(user.USERNAME, line);
  line += ",\"id\":";
  append_text(user.ID, line);
  line += ",\"items\":";
  write_json_shown(items, line);
  if (groups != nullptr) {
    line += ",\"groups\":[";
    for (size_t i = 0; i < groups->size(); ++i) {
      const UsersGroup& group = (*groups)[i];
      if (i > 0) line += ',';
      line += "{\"id\":";
      append_text(group.GROUP_ID, line);
      line += ",\"name\":";
      append_text(group.GROUP_NAME, line);
      line += ",\"path\":";
      append_text(group.GROUP_PATH, line);
      if (group_attributes) {
        line += ",\"attributes\":";
        write_json_shown(group.GROUP_ATTRIBUTES ? Json(*group.GROUP_ATTRIBUTES) : Json::object(),
                         line);
      }
      line += '}';
    }
    line += ']';
  }
  line += "}\n";
  return line;
}

}  // namespace tavrin::query
