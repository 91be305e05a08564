/*
 * Registers the options that choose which users a query run reports, and settles the chosen
 * Selector once parsing is done. declare_selectors must run before the options are parsed. While
 * parsing, each selector's callback writes its parsed value straight into the shared variant.
 * select_user_names runs after the parse: it turns -all into AllUsers, copies -client into a
 * chosen RoleName, and splits the -user value when the variant still holds UserNames. The
 * exclusive set lets at most one selector through.
 */
#include "tavrin-query/selector.h"

namespace tavrin::query {

void declare_selectors(OptionSet& options, Selector& selector) {
  options.declare("group", "the enabled members of the group at a <path>", true,
                  [&selector](const std::string& value) {
                    std::string err;
                    GroupPath path;
                    // err is returned either way: the parser's message on failure, with selector
                    // left as it was, or empty on success, matching the "" the other callbacks
                    // return when they accept.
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
  // A plain flag with no callback: select_user_names turns it into AllUsers after the parse.
  options.declare_flag("all", "every user of the realm");
  options.declare("search",
                  "the users the server's own search finds by a <text> in the user name, first or "
                  "last name or e-mail: a prefix, or *part* anywhere (not exact)",
                  true, [&selector](const std::string& value) {
                    // The server trims the text: a blank one would find every user.
                    if (value.find_first_not_of(" \t\r\n") == std::string::npos) {
                      return std::string("want a text to search for; -all reports every user");
                    }
                    selector = SearchText{value};
                    return std::string();
                  });
  options.declare("role",
                  "the enabled users holding the realm <role>, or with -client that client's, "
                  "directly or through a group or a parent group (not through a composite role)",
                  true, [&selector](const std::string& value) {
                    // The client stays empty here because -client may come after -role on the
                    // command line; select_user_names fills it in once everything is parsed.
                    selector = RoleName{value, {}};
                    return std::string();
                  });
  options.declare("client", "the <clientId> of the client whose role -role names", true);
  // -client is left out of the set, so it may go along with -role; given without -role, its value
  // is never read.
  options.exclusive({"all", "group", "role", "search", "user", "where"});
}

void select_user_names(const OptionSet& options, Selector& selector) {
  // -all has no callback, so before this line the variant still holds UserNames whenever -all was
  // given alone.
  if (options.flag("all")) selector = AllUsers{};
  if (auto* role = std::get_if<RoleName>(&selector)) role->client = options.value("client");
  // Holding UserNames here means no other selector's callback replaced the variant.
  if (std::holds_alternative<UserNames>(selector)) {
    selector = split_user_names(options.value("user"));
  }
}

// Example: "a,,b" gives {"a", "", "b"}. The first find hits index 1 and pushes "a", with start
// becoming 2. The second find hits index 2 and pushes "", with start becoming 3. The last find
// fails and pushes "b". "" gives {""} and "a," gives {"a", ""}.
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
