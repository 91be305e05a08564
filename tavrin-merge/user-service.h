#pragma once

#include <string>
#include <vector>

#include "tavrinClient/client.h"

namespace tavrin::merge {

// Merges the input record into the first fetched record, moving its values:
// each input attribute replaces the user's attribute of that name (a list of
// texts, numbers or true/false as the list of their texts, anything else as
// one text), and the user name, first and last name and e-mail address are
// copied when not empty.
void fill_struct(std::vector<update::UserData>& users, update::UserData&& input);

// The ID of the first fetched record, the one the merged record is sent to.
int get_id(const std::vector<update::UserData>& users, std::string& id);

// Sends the merged record to the user's update URL.
int send_data(HttpClient& http, const ClientArgs& args, const std::string& body,
              const std::string& id);

}  // namespace tavrin::merge
