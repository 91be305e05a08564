#include "tavrin-query/json_report.h"

#include "tavrin-query/items.h"

namespace tavrin::query {

namespace {

void append_text(const std::string& text, std::string& out) { write_json_shown(Json(text), out); }

// Writes the items of the JSON report: a field under the server's name with
// its value as sent, an attribute under its name with all its values.
class JsonItems : public ItemWriter {
 public:
  void field(const search::UserData& user, size_t index) override {
    if (user.SENT[index]) items[std::string(search::kSearchFields[index].key)] = *user.SENT[index];
  }

  void attribute(const std::string& name, const std::string&, const Json& values) override {
    if (values.is_null()) return;
    // A single value the server sent bare is still one of the attribute's values.
    items[name] = values.is_array() ? values : Json::array({values});
  }

  void keyword(const search::UserData& user, const search::KeywordItem& item) override {
    std::string key(item.key);
    switch (item.keyword) {
      case search::Keyword::Enabled:
        items[key] = Json(!user.STATE || user.STATE->Enabled);
        break;
      case search::Keyword::EmailVerified:
        items[key] = Json(user.STATE && user.STATE->EmailVerified);
        break;
      case search::Keyword::Created:
        if (user.STATE && user.STATE->CREATED) items[key] = *user.STATE->CREATED;
        break;
      case search::Keyword::RequiredActions:
        if (user.STATE && user.STATE->REQUIRED_ACTIONS) items[key] = *user.STATE->REQUIRED_ACTIONS;
        break;
    }
  }

  JsonMap items;
};

}  // namespace

Json json_items(const search::UserData& user, const std::set<std::string>& requested,
                std::set<std::string>* matched) {
  JsonItems writer;
  walk_items(user, requested, &writer, matched);
  return Json(writer.items);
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
