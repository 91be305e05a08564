#pragma once

// The users chosen otherwise than by name: those whose field or attribute has
// a value (-where), the members of a group found by its path (-group), and
// the users a role is mapped to, directly or through a group (-role).
// Both read every page of the server's listing and give the enabled users
// once each, in the byte order of their user names, each holding only what
// the report asks for. The reading is given up, with a cause, past the
// session's limits of records listed and bytes kept.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tavrinClient/records.h"
#include "tavrinClient/session.h"

namespace tavrin {

// The records one request asks for: the server lists a thousand users in one page in half the
// time it takes in pages of a hundred; its own default page size is not relied upon.
constexpr size_t kPageSize = 1000;

// A condition KEY=VALUE: on a field when field is set, else on the attribute named key.
struct Where {
  std::string key;
  std::string value;
  // "email", "firstName", "lastName" or "username" when key names that field
  // in any letter case; empty for an attribute.
  std::string field;
};

// A role as -role names it: a realm role, or with client the role of the
// client whose clientId that is.
struct RoleName {
  std::string name;
  std::string client;
};

// Splits KEY=VALUE at the first "=". -1, with the complaint in err, when the
// key or the value is empty.
int parse_where(const std::string& text, Where& where, std::string& err);

// The segments of a group path: "/staff/dev", "staff/dev" and "/staff/dev/"
// give staff and dev. -1, with the complaint in err, for an empty path, an
// empty segment, or a segment "." or "..", which no request can name.
int split_group_path(const std::string& path, std::vector<std::string>& segments, std::string& err);

// "/" followed by the segments joined by "/": the path the server gives the group.
std::string joined_group_path(const std::vector<std::string>& segments);

// The "q" value of an attribute condition, "KEY:VALUE". A key or value
// holding white space or a quote (or, for the key, a colon) is quoted, with
// quotes and backslashes escaped, so that the value cannot become a second
// condition; outside quotes the server takes a backslash as it is.
std::string attribute_query(const std::string& key, const std::string& value);

// One page of the search: enabled users (all users with include_disabled)
// whose field equals the value (exact=true), or whose attribute does (q=).
std::string where_page_url(const std::string& endpoint, const std::string& realm,
                           const Where& where, size_t first, bool include_disabled = false);

// One page of every user of the realm (search empty) or of those the
// server's own search finds for search, in the full form that holds their
// attributes: the enabled ones, all with include_disabled.
std::string listing_page_url(const std::string& endpoint, const std::string& realm,
                             const std::string& search, size_t first, bool include_disabled);

// The group at the path.
std::string group_path_url(const std::string& endpoint, const std::string& realm,
                           const std::vector<std::string>& segments);

// One page of a group's members, each in the full form that holds its attributes.
std::string members_page_url(const std::string& endpoint, const std::string& realm,
                             const std::string& group_id, size_t first);

// One page of the users a role is mapped to directly, each in the full form
// that holds its attributes; role_url is the role's admin URL.
std::string role_users_page_url(const std::string& role_url, size_t first);

// One page of the groups a role is mapped to directly.
std::string role_groups_page_url(const std::string& role_url, size_t first);

// One page of a group's subgroups; the server's own page of them is 10.
std::string subgroups_page_url(const std::string& endpoint, const std::string& realm,
                               const std::string& group_id, size_t first);

// What the report asks of each user chosen: the fields, by their place in
// search::kSearchFieldKeys, the attributes, and whether the fields are kept
// as sent.
struct Wanted {
  std::array<bool, 5> fields{};
  std::set<std::string> attributes;
  bool sent = false;
  // Whether an item of the account's state (search::kKeywords) is asked for.
  bool state = false;
  // Whether every attribute is asked for (search::kAllAttributes).
  bool all_attributes = false;
};

// What the requested names ask for: a name is a field in any letter case,
// "attributes" asks for nothing, any other name is an attribute.
Wanted wanted_of(const std::set<std::string>& requested, bool sent);

// What a selection keeps of a user it chose: the ID, the user name and, of
// the rest, only what the report asks for, so that a large selection costs
// little more than the values asked for.
struct ChosenUser {
  std::string ID;
  std::string USERNAME;
  // The other fields asked for that have a value, by their place in
  // search::kSearchFieldKeys: their texts, or the values as sent (then the
  // ID's and user name's too).
  std::vector<std::pair<uint8_t, Json>> fields;
  std::optional<JsonMap> ATTRIBUTES;
  // The account's state, when the report asks for it.
  std::shared_ptr<const search::AccountState> STATE;
};

// The part of the record that the report asks for.
ChosenUser chosen_part(search::UserData&& user, const Wanted& wanted);

// The record the report reads of a chosen user, as it was decoded (with
// sent, its fields as sent) but for what the report does not ask for.
search::UserData unpacked(ChosenUser&& chosen, bool sent);

// About the bytes the chosen user holds.
size_t held_bytes(const ChosenUser& chosen);

// Whether the record meets the condition: a user name or e-mail address equal
// once both are lowered as the server lowers them (it stores them lowered),
// a first or last name equal byte for byte, or one of the attribute's values
// equal byte for byte. The server compares all of them without regard to
// letter case, and older servers the attribute's name too.
bool where_matches(const search::UserData& user, const Where& where);

// The enabled users (with include_disabled, all users) that meet the
// condition, each holding what the requested names ask for (wanted_of).
// Records the server listed that are disabled or do not meet it are set
// aside, with a warning for each kind. With sent the fields are kept as sent
// (search::UserData::SENT). On -1 err has the cause.
int ReceiveUsersWhere(Session& session, const Where& where, const std::set<std::string>& requested,
                      std::vector<ChosenUser>& users, std::string& err, bool sent = false,
                      bool include_disabled = false);

// The group at the path, its ID usable and its path the one asked for. A
// missing group fails with no_group_cause in err; on every -1 err has the cause.
int ReceiveGroupByPath(Session& session, const std::vector<std::string>& segments,
                       FoundGroup& group, std::string& err);

// The enabled members (all with include_disabled) of the group at the path,
// each holding what the requested names ask for; disabled gets the number of
// disabled members set aside. A missing group fails with no_group_cause in
// err; on every -1 err has the cause. With sent the fields are kept as sent.
int ReceiveGroupMembers(Session& session, const std::vector<std::string>& segments,
                        const std::set<std::string>& requested, std::vector<ChosenUser>& users,
                        size_t& disabled, std::string& err, bool sent = false,
                        bool include_disabled = false);

// Every enabled user of the realm (search empty), or those the server's own
// search finds for search (user name, first or last name or e-mail: a
// prefix, or with "*" a part anywhere), all of them with include_disabled;
// each holds what the requested names ask for, and disabled gets the number
// of disabled users set aside. On -1 err has the cause.
int ReceiveListedUsers(Session& session, const std::string& search,
                       const std::set<std::string>& requested, std::vector<ChosenUser>& users,
                       size_t& disabled, std::string& err, bool sent, bool include_disabled);

// The enabled users (all with include_disabled) the role is mapped to
// directly, or who are members of a group it is mapped to or of any subgroup
// of such a group, as the server grants it to them; not those who hold it
// only through a composite role, which no listing of the server names. Each
// holds what the requested names ask for; disabled gets the number of
// disabled users set aside. A role or client that does not exist fails with
// its look-up's cause; on every -1 err has the cause.
int ReceiveRoleHolders(Session& session, const RoleName& role,
                       const std::set<std::string>& requested, std::vector<ChosenUser>& users,
                       size_t& disabled, std::string& err, bool sent, bool include_disabled);

// "no enabled user holds the realm role NAME directly or through a group in
// realm REALM" ("the role NAME of client CLIENT" for a client's), with the
// number of disabled users set aside ("no user" with include_disabled).
std::string no_holder_cause(const RoleName& role, const std::string& realm, size_t disabled,
                            bool include_disabled);

// "no enabled user with KEY=VALUE in realm REALM" ("no user" with include_disabled).
std::string no_match_cause(const Where& where, const std::string& realm,
                           bool include_disabled = false);

// "no enabled user in realm REALM", or "no enabled user found by the search
// TEXT in realm REALM", with the number of disabled users set aside when
// there are any ("no user" with include_disabled).
std::string no_listed_cause(const std::string& search, const std::string& realm, size_t disabled,
                            bool include_disabled);

// "no group at path PATH in realm REALM", and how a path is written.
std::string no_group_cause(const std::string& path, const std::string& realm);

// "no enabled member in group PATH of realm REALM", with the number of
// disabled members when there are any ("no member" with include_disabled).
std::string no_member_cause(const std::string& path, const std::string& realm, size_t disabled,
                            bool include_disabled = false);

}  // namespace tavrin
