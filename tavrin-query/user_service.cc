/*
 * Reads the users a query run reports and turns their fields, attributes, groups and roles into
 * Results maps of report keys to text. lookup_user finds one named user. When it comes back empty,
 * it asks once more without the enabled filter to explain the miss. Selector runs go through a
 * visitor that reads the chosen users and records the cause to give if nobody is left. TextItems
 * is the writer walk_items drives for each user, warning when two attributes fall on one key. The
 * user ID that the attribute step returns feeds any_groups and any_roles. These write keys such as
 * "groups:NAME,id" using insertion hints.
 */
#include "tavrin-query/user_service.h"

#include <string_view>

#include "tavrin-query/items.h"

namespace tavrin::query {

namespace {

// Writes the items of the text report: each under its upper-cased key, a
// field's text, an attribute's first value.
class TextItems : public ItemWriter {
 public:
  // warnings may be null, and then key clashes pass silently. results_ refers to the caller's map,
  // which every user of one call writes into.
  TextItems(Results& results, std::vector<std::string>* warnings)
      : results_(results), warnings_(warnings) {}

  // field.text is a pointer to a member of UserData, so the text is read from this user. The key
  // is the name as kSearchFields holds it; no upper_case call is made here.
  void field(const search::UserData& user, size_t index) override {
    const search::SearchField& field = search::kSearchFields[index];
    results_[std::string(field.name)] = user.*field.text;
  }

  void attribute(const std::string& name, const std::string& key, const Json& values) override {
    // try_emplace leaves an existing entry untouched, so first_one is false exactly when an
    // earlier attribute of this user already gave the same key, and earlier then points at that
    // entry.
    auto [earlier, first_one] = reported_by_.try_emplace(key, &name);
    if (!first_one && warnings_ != nullptr) {
      std::string warning = "attributes " + *earlier->second;
      warning += " and ";
      warning += name;
      warning += " are both reported as ";
      warning += key;
      warning += "; the value of ";
      warning += name;
      warning += " stands";
      warnings_->push_back(std::move(warning));
    }
    // The entry now names the attribute that stands, so a third clash names the one just before
    // it. The pointer refers to the caller's string, which must outlive this writer.
    earlier->second = &name;
    // Only the first of a list of values is reported; an empty list or a
    // value that is not a list reports nothing. A null first value is
    // present without a text: the block shows, its line does not.
    if (!values.is_array() || values.elements().empty()) return;
    const Json& first = values.elements().front();
    // A null first value stores nullopt: the key is present but prints no line.
    if (first.is_null()) {
      results_[key] = std::nullopt;
    } else {
      results_[key] = value_as_text(first);
    }
  }

  void keyword(const search::UserData& user, const search::KeywordItem& item) override {
    std::string key = upper_case(std::string(item.name));
    switch (item.keyword) {
      case search::Keyword::Enabled:
        // A user without a STATE record reads as enabled, but as not email-verified in the case
        // below.
        results_[key] = !user.STATE || user.STATE->Enabled ? "true" : "false";
        break;
      case search::Keyword::EmailVerified:
        results_[key] = user.STATE && user.STATE->EmailVerified ? "true" : "false";
        break;
      case search::Keyword::Created:
        // No STATE, or no creation time, gives an empty text rather than nullopt.
        results_[key] = user.STATE && user.STATE->CREATED ? created_text(*user.STATE->CREATED) : "";
        break;
      case search::Keyword::RequiredActions:
        results_[key] = user.STATE && user.STATE->REQUIRED_ACTIONS
                            ? value_as_text(*user.STATE->REQUIRED_ACTIONS)
                            : "";
        break;
    }
  }

 private:
  Results& results_;
  std::vector<std::string>* warnings_;
  // The attribute that gave each key of this user, to tell when a second one replaces it.
  std::map<std::string, const std::string*> reported_by_;
};

}  // namespace

std::string FetchUserAttributes(const std::vector<search::UserData>& users,
                                const std::set<std::string>& requested, Results& results,
                                std::set<std::string>* matched,
                                std::vector<std::string>* warnings) {
  // id is set only when something is requested. With several users it ends as the last one's ID;
  // with no users or no requested names it stays "".
  std::string id;
  for (const search::UserData& user : users) {
    if (!requested.empty()) id = user.ID;
    // A fresh writer per user resets the clash tracking. results is shared, though, so a later
    // user's value overwrites an earlier one under the same key.
    TextItems writer(results, warnings);
    walk_items(user, requested, &writer, matched);
  }
  return id;
}

namespace {

// FetchUserAttributes with its warnings written.
std::string fetch_and_warn(const std::vector<search::UserData>& users,
                           const std::set<std::string>& requested, Results& results,
                           std::set<std::string>* matched) {
  std::vector<std::string> warnings;
  std::string id = FetchUserAttributes(users, requested, results, matched, &warnings);
  // Warnings print only after every user has been walked, each on its own line with the "Warning:
  // " prefix.
  for (const std::string& line : warnings) warn("Warning: " + line);
  return id;
}

}  // namespace

namespace {

// After a lookup of enabled users found none: the cause naming the disabled
// record of that name, asked for once more without the filter; "" without one.
std::string disabled_record(Session& session, const std::string& username) {
  // An empty keep set is passed, because only the Enabled flag of the records returned is looked
  // at below.
  const std::set<std::string> nothing;
  search::UserList list;
  list.keep = &nothing;
  list.username = &username;
  list.keep_disabled = true;
  std::string err;
  // A failed second request gives "", so the caller falls back to the plain no-such-user cause.
  if (SendRequest(session, user_search_url(session.endpoint(), session.realm(), username, true),
                  Operation::UserSearch, list, err) != 0) {
    return "";
  }
  for (const search::UserData& user : list.users) {
    // Returns on the first record that is not enabled; enabled records in the list do not change
    // the answer.
    if (!user.Enabled) return disabled_cause(username, session.realm(), {SetAside::Disabled});
  }
  return "";
}

}  // namespace

int lookup_user(Session& session, const std::string& username,
                const std::set<std::string>& requested, std::vector<search::UserData>& users,
                std::string& err, bool* missing, bool sent, bool include_disabled) {
  // Reset first, so a read failure, which leaves it untouched later on, reports false.
  if (missing != nullptr) *missing = false;
  std::string disabled;
  // Only the requested attributes are kept, unless every one is asked for.
  const std::set<std::string>* keep =
      requested.count(std::string(search::kAllAttributes)) != 0 ? nullptr : &requested;
  if (ReceiveUserData(session, username, users, disabled, err, keep, sent, include_disabled) != 0) {
    log_line("Error by receiving user data");
    return -1;
  }
  if (users.empty()) {
    log_line("Error, user_data is empty");
    // The extra request is made only when ReceiveUserData gave no cause and disabled records were
    // excluded. With include_disabled, a disabled record would already be in users.
    if (disabled.empty() && !include_disabled) disabled = disabled_record(session, username);
    // Example: a disabled-only name gives that cause followed by " (add -include-disabled to
    // report it)".
    err = disabled.empty() ? no_user_cause(username, session.realm())
                           : disabled + " (add -include-disabled to report it)";
    if (missing != nullptr) *missing = true;
    return -1;
  }
  return 0;
}

int any_user_data(Session& session, const std::string& username,
                  const std::set<std::string>& requested, Results& results, std::string& user_id,
                  std::string& err, std::set<std::string>* matched, bool* missing) {
  // Cleared first, so on failure user_id is "".
  user_id.clear();
  std::vector<search::UserData> users;
  // The single-name path looks up enabled records only and keeps the fields as stored (sent
  // false).
  if (lookup_user(session, username, requested, users, err, missing) != 0) return -1;
  user_id = fetch_and_warn(users, requested, results, matched);
  return 0;
}

std::string selected_user_data(const std::vector<search::UserData>& users,
                               const std::set<std::string>& requested, Results& results,
                               std::set<std::string>* matched) {
  return fetch_and_warn(users, requested, results, matched);
}

namespace {

// What a selector reads and says when it leaves nobody to report.
struct SelectedReader {
  Session& session;
  const std::set<std::string>& requested;
  std::vector<ChosenUser>& users;
  std::string& err;
  bool sent;
  bool include_disabled;
  // The cause of a selection that chose nobody.
  std::string nobody;

  // Nothing is read for named users: users stays as given and nobody stays empty.
  int operator()(const UserNames&) { return 0; }
  int operator()(const Where& where) {
    // This cause needs no count from the read, so it is set before the read, unlike the others.
    nobody = no_match_cause(where, session.realm(), include_disabled);
    return ReceiveUsersWhere(session, where, requested, users, err, sent, include_disabled);
  }
  int operator()(const GroupPath& group) {
    // Members set aside as disabled are counted so the cause can mention them.
    size_t disabled = 0;
    int read = ReceiveGroupMembers(session, group.segments, requested, users, disabled, err, sent,
                                   include_disabled);
    nobody = no_member_cause(joined_group_path(group.segments), session.realm(), disabled,
                             include_disabled);
    return read;
  }
  // -all shares the listing with -search, using empty text; selector.cc refuses blank search text,
  // so "" only ever comes from -all.
  int operator()(const AllUsers&) { return listed(""); }
  int operator()(const SearchText& search) { return listed(search.text); }
  int operator()(const RoleName& role) {
    size_t disabled = 0;
    int read =
        ReceiveRoleHolders(session, role, requested, users, disabled, err, sent, include_disabled);
    nobody = no_holder_cause(role, session.realm(), disabled, include_disabled);
    return read;
  }

  int listed(const std::string& search) {
    size_t disabled = 0;
    int read = ReceiveListedUsers(session, search, requested, users, disabled, err, sent,
                                  include_disabled);
    nobody = no_listed_cause(search, session.realm(), disabled, include_disabled);
    return read;
  }
};

}  // namespace

int any_selected_users(Session& session, const Selector& selector,
                       const std::set<std::string>& requested, std::vector<ChosenUser>& users,
                       std::string& err, bool sent, bool include_disabled) {
  // nobody starts empty, and each operator except the UserNames one fills it in.
  SelectedReader reader{session, requested, users, err, sent, include_disabled, {}};
  // std::visit calls the operator matching the alternative the selector holds.
  if (std::visit(reader, selector) != 0) {
    log_line("Error by receiving user data");
    return -1;
  }
  // A read that succeeded yet left nobody fails with the cause the chosen operator recorded.
  if (users.empty()) {
    log_line("Error, user_data is empty");
    err = reader.nobody;
    return -1;
  }
  return 0;
}

namespace {

// PREFIX, NAME and SUFFIX as one key, built in one allocation.
std::string join_key(std::string_view prefix, std::string_view name, std::string_view suffix) {
  // Example: ("groups:", "admins", ",id") gives "groups:admins,id".
  std::string key;
  key.reserve(prefix.size() + name.size() + suffix.size());
  key.append(prefix).append(name).append(suffix);
  return key;
}

// Groups of one name in different places of the tree write the same keys: only
// the later group's lines are reported.
void warn_shared_group_names(const std::vector<UsersGroup>& groups) {
  // The views point into groups, which outlives this function's use of them. The map sorts the
  // warnings by name; IDs keep listing order.
  std::map<std::string_view, std::vector<std::string_view>> ids_by_name;
  for (const UsersGroup& group : groups) ids_by_name[group.GROUP_NAME].push_back(group.GROUP_ID);
  for (const auto& [name, ids] : ids_by_name) {
    if (ids.size() < 2) continue;
    std::string line = "Warning: groups ";
    for (size_t i = 0; i < ids.size(); ++i) {
      // Example: IDs a, b and c give "a, b and c"; two IDs give "a and b".
      if (i > 0) line += i + 1 == ids.size() ? " and " : ", ";
      line += ids[i];
    }
    line += " share the name ";
    line += name;
    line += "; their report lines collapse into one, the later group's standing";
    warn(line);
  }
}

}  // namespace

void FetchUsersGroups(const std::vector<UsersGroup>& groups, Results& results) {
  // Keys mostly arrive in order: each is tried just after the one before.
  auto hint = results.end();
  for (const UsersGroup& group : groups) {
    // insert_or_assign returns the element's position, and std::next moves the hint just past it,
    // where a key in order goes. Because it assigns, the later group of a shared name overwrites
    // the earlier one.
    hint = std::next(results.insert_or_assign(hint, join_key("groups:", group.GROUP_NAME, ",id"),
                                              group.GROUP_ID));
  }
}

void FetchGroupsAttributes(const GroupsAttr& group, Results& results) {
  // A group without an attribute map writes nothing at all.
  if (!group.GROUP_ATTRIBUTES) return;
  // The prefix is built once per group. Example: NAME "ops" and attribute "tier" give
  // "group_attributes:ops,attribute:tier".
  std::string prefix = join_key("group_attributes:", group.NAME, ",attribute:");
  auto hint = results.end();
  for (const auto& [name, value] : *group.GROUP_ATTRIBUTES) {
    hint =
        std::next(results.insert_or_assign(hint, join_key(prefix, name, ""), value_as_text(value)));
  }
}

namespace {

// Lists the user's groups, in the full form when their attributes are wanted.
int list_groups(Session& session, const std::string& user_id, bool attributes,
                std::vector<UsersGroup>& groups, std::string& err) {
  if (ReceiveUsersGroup(session, user_id, groups, attributes, err) != 0) {
    log_line("Error by receiving group data");
    return -1;
  }
  return 0;
}

// A listed group's attributes, taken from the listing in the full form, else
// read by the group's ID (then with the name the group has as read).
int group_attributes(Session& session, UsersGroup& listed, GroupsAttr& group, std::string& err) {
  // A group listed in the brief form costs one more request, by ID; NAME then comes from that
  // read.
  if (!listed.full_form()) return ReceiveGroupsAttributes(session, listed.GROUP_ID, group, err);
  group.NAME = listed.GROUP_NAME;
  // Moved out, so the listed group holds no attributes afterwards; read_groups moves them back.
  group.GROUP_ATTRIBUTES = std::move(listed.GROUP_ATTRIBUTES);
  return 0;
}

}  // namespace

int any_groups(Session& session, const std::set<std::string>& requested, const std::string& user_id,
               Results& results, std::string& err) {
  bool want_groups = requested.count("groups") != 0;
  bool want_attributes = requested.count("groups_attributes") != 0;
  // Neither name requested means no request is sent at all.
  if (!want_groups && !want_attributes) return 0;
  std::vector<UsersGroup> groups;
  // The full form is asked for only when attributes are wanted, which saves the per-group reads
  // below.
  if (list_groups(session, user_id, want_attributes, groups, err) != 0) return -1;
  // Warned even when only attributes are wanted, since their keys carry the group name too.
  warn_shared_group_names(groups);
  if (want_groups) FetchUsersGroups(groups, results);
  if (!want_attributes) return 0;
  for (UsersGroup& listed : groups) {
    GroupsAttr group;
    // The first failing group ends the step; results may already hold the earlier groups' lines.
    if (group_attributes(session, listed, group, err) != 0) return -1;
    FetchGroupsAttributes(group, results);
  }
  return 0;
}

void FetchUsersRoles(const std::vector<HeldRole>& roles, Results& results) {
  auto hint = results.end();
  for (const HeldRole& role : roles) {
    // The key takes the role's text from held_role_text; a later role with the same text replaces
    // the earlier one's ID.
    hint = std::next(
        results.insert_or_assign(hint, join_key("roles:", held_role_text(role), ",id"), role.ID));
  }
}

int read_roles(Session& session, const std::string& user_id, std::vector<HeldRole>& roles,
               std::string& err) {
  if (ReceiveEffectiveRoles(session, user_id, roles, err) != 0) {
    log_line("Error by receiving role data");
    return -1;
  }
  return 0;
}

int any_roles(Session& session, const std::set<std::string>& requested, const std::string& user_id,
              Results& results, std::string& err) {
  // Without "roles" requested, no request is sent.
  if (requested.count(std::string(search::kRoles)) == 0) return 0;
  std::vector<HeldRole> roles;
  if (read_roles(session, user_id, roles, err) != 0) return -1;
  FetchUsersRoles(roles, results);
  return 0;
}

int read_groups(Session& session, const std::string& user_id, bool attributes,
                std::vector<UsersGroup>& groups, std::string& err) {
  if (list_groups(session, user_id, attributes, groups, err) != 0) return -1;
  if (!attributes) return 0;
  for (UsersGroup& listed : groups) {
    GroupsAttr group;
    if (group_attributes(session, listed, group, err) != 0) return -1;
    // The attributes go back into the listed group, so the caller finds each group with its
    // attributes. For a group in the full form this is a round trip that leaves it as listed.
    listed.GROUP_ATTRIBUTES = std::move(group.GROUP_ATTRIBUTES);
  }
  return 0;
}

}  // namespace tavrin::query
