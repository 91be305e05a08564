#pragma once

#include <set>
#include <string>
#include <vector>

#include "tavrinClient/client.h"
#include "tavrinClient/lifecycle.h"

namespace tavrin::query {

// The "items" of a user in the JSON report: each requested field the record
// holds, under the server's name for it ("firstName") with its value as sent,
// and each requested attribute under its name with all its values as a list.
// Adds the requested names that matched to matched (when given).
Json json_items(const search::UserData& user, const std::set<std::string>& requested,
                std::set<std::string>* matched = nullptr);

// One line of the JSON report (JSON Lines): the user's "username", "id" and
// "items", then, with groups, "groups": each group's "id", "name" and "path",
// and with group_attributes its "attributes", all values as lists, then,
// with roles, "roles": each role's "id", "name" and, for a client's, the
// "client" (its clientId), in the order of their texts. Keys come
// in that order, the members of items and attributes by name; the text is
// UTF-8 whatever the server sent, its control characters escaped.
std::string json_line(const search::UserData& user, const Json& items,
                      const std::vector<UsersGroup>* groups, bool group_attributes,
                      const std::vector<HeldRole>* roles = nullptr);

}  // namespace tavrin::query
