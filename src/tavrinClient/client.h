#pragma once

// The server client shared by both tools: the token login, authorised reads,
// the user lookup, the group reads and the update request.

#include <string>
#include <vector>

#include "credentials.h"
#include "startup.h"
#include "tavrinClient/http.h"
#include "tavrinClient/json_decode.h"
#include "tavrinClient/records.h"

namespace tavrin {

// Logs in with the stored credentials and keeps the access token in args.token.
int make_authentication(HttpClient& http, ClientArgs& args, const Creds& creds);

// Sends an authorised GET and gives the body of a 200 answer. A body shorter
// than min_body bytes is refused as unreadable. Every failure is logged here.
int fetch_body(HttpClient& http, const std::string& authorization, const std::string& url,
               size_t min_body, std::string& body);

// Sends an authorised GET and decodes the JSON answer into target. An answer
// that is not JSON, breaks the reader's limits or has the wrong kind at the
// top is refused as unreadable, with its cause.
template <typename T>
int SendRequest(HttpClient& http, const std::string& authorization, const std::string& url,
                T& target, size_t min_body = 0) {
  std::string body;
  if (fetch_body(http, authorization, url, min_body, body) != 0) return -1;
  Json document;
  std::string err;
  int parsed = parse_json(body, document, &err);
  // The text is no longer needed once parsed; a large answer is not held twice.
  std::string().swap(body);
  if (parsed != 0 || decode_document(std::move(document), target, &err) != 0) {
    log_line("Error while reading body");
    log_cause(err);
    return -1;
  }
  return 0;
}

// "Bearer " followed by the token: the Authorization header of every admin request.
std::string bearer(const std::string& token);

// The admin URL of a realm: the endpoint as configured, then "/admin/realms/" and the realm.
std::string realm_url(const std::string& endpoint, const std::string& realm);

// The user search URL: enabled users whose name equals username exactly.
std::string user_search_url(const std::string& endpoint, const std::string& realm,
                            const std::string& username);

// Looks users up by exact name, in the search tool's form of the record.
int ReceiveUserData(HttpClient& http, const std::string& endpoint, const std::string& realm,
                    const std::string& token, const std::string& username,
                    std::vector<search::UserData>& users);

// Looks users up by exact name, in the update tool's form; an answer under
// three bytes (the empty list) is refused.
int ReceiveUserData(HttpClient& http, const std::string& endpoint, const std::string& realm,
                    const std::string& token, const std::string& username,
                    std::vector<update::UserData>& users);

// Reads the groups a user belongs to; with full_form, asks for each group's
// attributes too (a server that does not know the query answers the brief form).
int ReceiveUsersGroup(HttpClient& http, const std::string& endpoint, const std::string& realm,
                      const std::string& token, const std::string& user_id,
                      std::vector<UsersGroup>& groups, bool full_form = false);

// Reads one group with its attributes.
int ReceiveGroupsAttributes(HttpClient& http, const std::string& endpoint,
                            const std::string& realm, const std::string& token,
                            const std::string& group_id, GroupsAttr& group);

// Sends the update request: a PUT of body with the bearer token. Only 204
// counts as applied; any other status is logged and printed.
int PutData(HttpClient& http, const std::string& token, const std::string& url,
            const std::string& body);

}  // namespace tavrin
