#include "tavrinClient/client.h"
#include "tavrinClient/url.h"

namespace tavrin {

std::string realm_url(const std::string& endpoint, const std::string& realm) {
  return endpoint + "/admin/realms/" + path_escape(realm);
}

int fetch_body(HttpClient& http, const std::string& authorization, const std::string& url,
               Operation op, std::string& body, std::string& err) {
  HttpRequest request;
  request.url = url;
  request.headers.push_back("Authorization: " + authorization);
  HttpResponse response = http.perform(request);
  std::string entry;
  if (judge_response(response, op, entry, err) != 0) {
    log_line(entry);
    return -1;
  }
  body = std::move(response.body);
  return 0;
}

std::string no_user_cause(const std::string& username, const std::string& realm) {
  return "no enabled user named " + username + " in realm " + realm;
}

std::string bearer(const std::string& token) { return "Bearer " + token; }

std::string user_search_url(const std::string& endpoint, const std::string& realm,
                            const std::string& username) {
  return realm_url(endpoint, realm) + "/users/?username=" + query_escape(username) +
         "&exact=true&enabled=true";
}

int ReceiveUserData(HttpClient& http, const std::string& endpoint, const std::string& realm,
                    const std::string& token, const std::string& username,
                    std::vector<search::UserData>& users, std::string& err) {
  return SendRequest(http, bearer(token), user_search_url(endpoint, realm, username),
                     Operation::UserSearch, users, err);
}

int ReceiveUserData(HttpClient& http, const std::string& endpoint, const std::string& realm,
                    const std::string& token, const std::string& username,
                    std::vector<update::UserData>& users, std::string& err) {
  std::string body;
  if (fetch_body(http, bearer(token), user_search_url(endpoint, realm, username),
                 Operation::UserSearch, body, err) != 0) {
    return -1;
  }
  // The shortest answer that can hold a record is three bytes; "[]" holds none.
  if (body.size() < 3) {
    log_line(kUnreadable);
    err = body == "[]" ? no_user_cause(username, realm)
                       : "user search failed: an answer of " + std::to_string(body.size()) +
                             " bytes holds no user";
    return -1;
  }
  return decode_answer(body, Operation::UserSearch, users, err);
}

int ReceiveUsersGroup(HttpClient& http, const std::string& endpoint, const std::string& realm,
                      const std::string& token, const std::string& user_id,
                      std::vector<UsersGroup>& groups, bool full_form, std::string& err) {
  return SendRequest(http, bearer(token),
                     realm_url(endpoint, realm) + "/users/" + path_escape(user_id) + "/groups" +
                         (full_form ? "?briefRepresentation=false" : ""),
                     Operation::UserGroups, groups, err);
}

int ReceiveGroupsAttributes(HttpClient& http, const std::string& endpoint,
                            const std::string& realm, const std::string& token,
                            const std::string& group_id, GroupsAttr& group, std::string& err) {
  return SendRequest(http, bearer(token),
                     realm_url(endpoint, realm) + "/groups/" + path_escape(group_id),
                     Operation::Group, group, err);
}

}  // namespace tavrin
