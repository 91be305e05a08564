#include "tavrinClient/client.h"
#include "tavrinClient/url.h"

namespace tavrin {

std::string realm_url(const std::string& endpoint, const std::string& realm) {
  return endpoint + "/admin/realms/" + realm;
}

int fetch_body(HttpClient& http, const std::string& authorization, const std::string& url,
               size_t min_body, std::string& body) {
  HttpRequest request;
  request.url = url;
  request.headers.push_back("Authorization: " + authorization);
  HttpResponse response = http.perform(request);
  if (response.outcome == HttpResponse::Outcome::BadUrl) {
    log_line("Error: the request URL is not valid, check the endpoint and the realm");
    return -1;
  }
  if (response.outcome == HttpResponse::Outcome::NoResponse) {
    log_line("Login failed, check the connection, client.Do()");
    return -1;
  }
  if (response.status != 200) {
    log_line("Error: status code is not 200 OK");
    return -1;
  }
  if (response.outcome != HttpResponse::Outcome::Complete || response.body.size() < min_body) {
    log_line("Error while reading body");
    return -1;
  }
  body = std::move(response.body);
  return 0;
}

std::string bearer(const std::string& token) { return "Bearer " + token; }

std::string user_search_url(const std::string& endpoint, const std::string& realm,
                            const std::string& username) {
  return realm_url(endpoint, realm) + "/users/?username=" + query_escape(username) +
         "&exact=true&enabled=true";
}

int ReceiveUserData(HttpClient& http, const std::string& endpoint, const std::string& realm,
                    const std::string& token, const std::string& username,
                    std::vector<search::UserData>& users) {
  return SendRequest(http, bearer(token), user_search_url(endpoint, realm, username), users);
}

int ReceiveUserData(HttpClient& http, const std::string& endpoint, const std::string& realm,
                    const std::string& token, const std::string& username,
                    std::vector<update::UserData>& users) {
  // The shortest answer that can hold a record is three bytes; "[]" holds none.
  return SendRequest(http, bearer(token), user_search_url(endpoint, realm, username), users, 3);
}

int ReceiveUsersGroup(HttpClient& http, const std::string& endpoint, const std::string& realm,
                      const std::string& token, const std::string& user_id,
                      std::vector<UsersGroup>& groups, bool full_form) {
  return SendRequest(http, bearer(token),
                     realm_url(endpoint, realm) + "/users/" + path_escape(user_id) + "/groups" +
                         (full_form ? "?briefRepresentation=false" : ""),
                     groups);
}

int ReceiveGroupsAttributes(HttpClient& http, const std::string& endpoint,
                            const std::string& realm, const std::string& token,
                            const std::string& group_id, GroupsAttr& group) {
  return SendRequest(http, bearer(token), realm_url(endpoint, realm) + "/groups/" + path_escape(group_id), group);
}

}  // namespace tavrin
