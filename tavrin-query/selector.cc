#include "tavrin-query/selector.h"

namespace tavrin::query {

void declare_selectors(OptionSet& options, Selector& selector) {
  options.declare("group", "the enabled members of the group at a <path>", true,
                  [&selector](const std::string& value) {
                    std::string err;
                    GroupPath path;
                    if (split_group_path(value, path.segments, err) != 0) return err;
                    selector = std::move(path);
                    return err;
                  });
  options.declare("where", "the enabled users whose field or attribute <key>=<value>", true,
                  [&selector](const std::string& value) {
                    std::string err;
                    Where where;
                    if (parse_where(value, where, err) != 0) return err;
                    selector = std::move(where);
                    return err;
                  });
  options.exclusive({"group", "user", "where"});
}

void select_user_names(const OptionSet& options, Selector& selector) {
  if (std::holds_alternative<UserNames>(selector))
    selector = split_user_names(options.value("user"));
}

UserNames split_user_names(const std::string& value) {
  UserNames names;
  size_t start = 0;
  for (;;) {
    size_t end = value.find(',', start);
    names.push_back(
        value.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return names;
    start = end + 1;
  }
}

}  // namespace tavrin::query
