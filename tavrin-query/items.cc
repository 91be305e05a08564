#include "tavrin-query/items.h"

#include "unicode.h"

namespace tavrin::query {

void walk_items(const search::UserData& user, const std::set<std::string>& requested,
                ItemWriter* writer, std::set<std::string>* matched) {
  for (const std::string& name : requested) {
    std::string key = upper_case(name);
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

}  // namespace tavrin::query
