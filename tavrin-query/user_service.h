#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tavrin-query/selector.h"
#include "tavrinClient/client.h"
#include "tavrinClient/lifecycle.h"
#include "tavrinClient/selection.h"
#include "unicode.h"

namespace tavrin::query {

// One user's report: keys in byte order, each with its text, or none for a
// value that is present but null (no line is printed for it).
using Results = std::map<std::string, std::optional<std::string>>;

using tavrin::upper_case;

// Copies the requested fields and attributes of every listed user into
// results and gives the ID of the last user visited. With matched, adds the
// requested names that matched a field or an attribute of a user; with
// warnings, adds a line for two attributes of a user reported under one key.
std::string FetchUserAttributes(const std::vector<search::UserData>& users,
                                const std::set<std::string>& requested, Results& results,
                                std::set<std::string>* matched = nullptr,
                                std::vector<std::string>* warnings = nullptr);

// Looks the user up: the records of that name that are not disabled, holding
// the requested attributes (and, with sent, the fields as sent). missing (when
// given) tells a lookup that found no such record from one that failed. On -1
// err has the cause; a name whose only records are disabled says how to
// report them. With include_disabled, disabled records are looked up too.
int lookup_user(Session& session, const std::string& username,
                const std::set<std::string>& requested, std::vector<search::UserData>& users,
                std::string& err, bool* missing = nullptr, bool sent = false,
                bool include_disabled = false);

// Looks the user up and copies what was requested, warning of attributes
// reported under one key; user_id receives the ID handed on to the group step,
// matched the names that matched (see FetchUserAttributes), missing whether
// no such user was found (see lookup_user). On -1 err has the cause.
int any_user_data(Session& session, const std::string& username,
                  const std::set<std::string>& requested, Results& results, std::string& user_id,
                  std::string& err, std::set<std::string>* matched = nullptr,
                  bool* missing = nullptr);

// The users a selector other than the names chose, in report order: those
// meeting the -where condition, the members of the -group group, every user,
// those the search finds or the holders of the -role role; the enabled ones,
// all with include_disabled.
// Logs and fails as any_user_data does when the reading fails or nobody is
// left; on -1 err has the cause. Each holds what the requested names ask
// for; with sent, the fields as sent.
int any_selected_users(Session& session, const Selector& selector,
                       const std::set<std::string>& requested, std::vector<ChosenUser>& users,
                       std::string& err, bool sent = false, bool include_disabled = false);

// Copies what was requested of the records that name one user, warning as
// any_user_data does; gives the ID handed on to the group step.
std::string selected_user_data(const std::vector<search::UserData>& users,
                               const std::set<std::string>& requested, Results& results,
                               std::set<std::string>* matched);

// Writes "groups:NAME,id" for each group.
void FetchUsersGroups(const std::vector<UsersGroup>& groups, Results& results);

// Writes "group_attributes:NAME,attribute:ATTR" for each attribute of the group.
void FetchGroupsAttributes(const GroupsAttr& group, Results& results);

// Adds the groups and group attributes when "groups" or "groups_attributes" is
// requested. The group list is read once; for group attributes it is asked for in
// the full form, and only groups listed in the brief form are read one by one.
// Groups that share a name, whose lines collapse into one, are warned of.
// On -1 err has the cause.
int any_groups(Session& session, const std::set<std::string>& requested, const std::string& user_id,
               Results& results, std::string& err);

// Writes "roles:ROLE,id" for each role, a client's role as CLIENT/ROLE.
void FetchUsersRoles(const std::vector<HeldRole>& roles, Results& results);

// Adds the roles the user holds when "roles" is requested. On -1 err has the cause.
int any_roles(Session& session, const std::set<std::string>& requested, const std::string& user_id,
              Results& results, std::string& err);

// Reads the roles the user holds, realm and client roles, in the order of their texts. On -1 err
// has the cause.
int read_roles(Session& session, const std::string& user_id, std::vector<HeldRole>& roles,
               std::string& err);

// Reads the user's groups with their paths; with attributes, each group's
// attributes too, from the list in the full form or, for groups listed in the
// brief form, read one by one. On -1 err has the cause.
int read_groups(Session& session, const std::string& user_id, bool attributes,
                std::vector<UsersGroup>& groups, std::string& err);

}  // namespace tavrin::query
