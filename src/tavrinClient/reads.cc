/*
 * Builds admin API URLs from a session's endpoint and realm, sends authorised GETs through
 * fetch_body and decodes their JSON answers into the record types. Each public read returns 0 or
 * -1. On -1 the log line is written here and err holds the cause. The user lookups then check what
 * the decoder kept: they warn of set-aside records, fill the disabled cause when nothing was kept
 * and, in the search form, check IDs. The send-ahead functions queue the same GET as a later read,
 * tagged so that the client can match it, and only when the session's client sends ahead.
 */
#include "tavrinClient/reads.h"

#include "tavrinClient/auth.h"
#include "tavrinClient/search_fields.h"
#include "tavrinClient/url.h"
#include "unicode.h"

namespace tavrin {

std::string admin_url(const std::string& endpoint) {
  // "/admin" right after a "/" of the endpoint would make an empty path
  // segment, which servers refuse as a path not normalised.
  std::string_view base = endpoint;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/admin";
}

std::string realm_url(const std::string& endpoint, const std::string& realm) {
  return admin_url(endpoint) + "/realms/" + path_escape(realm);
}

std::string user_url(const Session& session, const std::string& id) {
  return realm_url(session.endpoint(), session.realm()) + "/users/" + path_escape(id);
}

int fetch_body(Session& session, const std::string& url, Operation op, AnswerText& body,
               std::string& err, long* status) {
  HttpRequest request;
  request.url = url;
  HttpResponse response;
  if (SendAuthorised(session, request, op, response, err) != 0) return -1;
  // If SendAuthorised fails, status is left untouched. Otherwise it holds the HTTP status only
  // when the outcome is Complete or BodyFailed, and 0 for every other outcome.
  if (status != nullptr) {
    *status = response.outcome == HttpResponse::Outcome::Complete ||
                      response.outcome == HttpResponse::Outcome::BodyFailed
                  ? response.status
                  : 0;
  }
  std::string entry;
  // A nonzero result from judge_response means the answer is refused. Its entry is logged before
  // any realm hint is added to err, so the log line stays fixed.
  if (judge_response(response, op, entry, err, acting_as(session.login_place())) != 0) {
    log_line(entry);
    // The realm read's caller names the realm itself.
    if (op != Operation::Realm && realm_missing(response)) {
      err += ": realm " + session.realm() + " does not exist on " +
             proxy_for_message(session.endpoint()) + "; correct -realm or the client configuration";
    }
    return -1;
  }
  // The body is moved out only on success, so on every failure path the caller's body is left as
  // it was.
  body = std::move(response.body);
  return 0;
}

std::string no_user_cause(const std::string& username, const std::string& realm) {
  return "no enabled user named " + username + " in realm " + realm;
}

std::string disabled_cause(const std::string& username, const std::string& realm,
                           const std::vector<SetAside>& set_aside) {
  // Only Disabled entries count, and the first one decides; OtherUser entries are passed over. An
  // empty list, or one holding only OtherUser entries, gives "".
  for (SetAside why : set_aside) {
    if (why == SetAside::Disabled) {
      std::string cause = username;
      cause += " exists in realm ";
      cause += realm;
      cause += " but is disabled";
      return cause;
    }
  }
  return "";
}

std::string bearer(const std::string& token) { return "Bearer " + token; }

std::string user_search_url(const std::string& endpoint, const std::string& realm,
                            const std::string& username, bool include_disabled) {
  // Both forms ask for exact matching. For example, "bob" without include_disabled gives
  // ".../users/?username=bob&exact=true&enabled=true".
  return realm_url(endpoint, realm) + "/users/?username=" + query_escape(username) +
         (include_disabled ? "&exact=true" : "&exact=true&enabled=true");
}

bool usable_id(const std::string& id) { return !id.empty() && id != "." && id != ".."; }

int check_user_id(const std::string& id, const std::string& name, Operation op, std::string& err) {
  if (usable_id(id)) return 0;
  log_line("Error: the user record has no usable ID");
  err = std::string(operation_name(op)) + " failed: a record of " + name;
  err += " has the ID \"";
  err += id;
  err += "\", which names no single user";
  return -1;
}

namespace {

// The most records set aside that one lookup warns of one by one.
constexpr size_t kSetAsideWarnings = 3;

// Warns of the first records the lookup set aside, in the server's order, and
// of the rest in one line, so that a long answer cannot flood the log.
void warn_set_aside(const std::vector<SetAside>& set_aside) {
  // The loop stops at the smaller of the list size and kKSetAsideWarnings' limit of three. With
  // five set aside, three lines are written one by one and then one line says "2 more records";
  // with four, the last line says "1 more record".
  for (size_t i = 0; i < set_aside.size() && i < kSetAsideWarnings; ++i) {
    warn(set_aside[i] == SetAside::OtherUser
             ? "Warning: the lookup answer holds a record of another user; it is set aside"
             : "Warning: the lookup answer holds a disabled record; it is set aside");
  }
  if (set_aside.size() <= kSetAsideWarnings) return;
  size_t rest = set_aside.size() - kSetAsideWarnings;
  warn("Warning: the lookup answer holds " + std::to_string(rest) +
       (rest == 1 ? " more record of another user or disabled; it is set aside"
                  : " more records of other users or disabled; they are set aside"));
}

}  // namespace

int ReceiveUserData(Session& session, const std::string& username,
                    std::vector<search::UserData>& users, std::string& disabled, std::string& err,
                    const std::set<std::string>* keep, bool sent, bool include_disabled) {
  search::UserList list;
  list.keep = keep;
  list.sent = sent;
  list.keep_disabled = include_disabled;
  // Account state is decoded whenever no keep set is given, or when search::wants_state says the
  // keep set asks for it.
  list.state = keep == nullptr || search::wants_state(*keep);
  list.username = &username;
  if (SendRequest(session,
                  user_search_url(session.endpoint(), session.realm(), username, include_disabled),
                  Operation::UserSearch, list, err) != 0) {
    return -1;
  }
  // The warnings come before the ID check below, so they are written even when that check then
  // fails the lookup.
  warn_set_aside(list.set_aside);
  users = std::move(list.users);
  // disabled is written only when nothing was kept; otherwise the caller's string is left
  // unchanged.
  if (users.empty()) disabled = disabled_cause(username, session.realm(), list.set_aside);
  // The first kept record with an unusable ID fails the whole lookup, even though users already
  // holds the moved records.
  for (const search::UserData& user : users) {
    if (check_user_id(user.ID, username, Operation::UserSearch, err) != 0) return -1;
  }
  return 0;
}

int ReceiveUserData(Session& session, const std::string& username,
                    std::vector<update::UserData>& users, std::string& disabled, std::string& err,
                    bool include_disabled) {
  AnswerText body;
  if (fetch_body(session,
                 user_search_url(session.endpoint(), session.realm(), username, include_disabled),
                 Operation::UserSearch, body, err) != 0) {
    return -1;
  }
  // The shortest answer that can hold a record is three bytes; "[]" holds none.
  if (body.size() < 3) {
    log_line(kUnreadable);
    // The "[]" check matters only for answers under three bytes. Any other short answer, such as
    // an empty body, gives the byte-count message instead of the no-user cause.
    err = body.view() == "[]" ? no_user_cause(username, session.realm())
                              : "user search failed: an answer of " + std::to_string(body.size()) +
                                    " bytes holds no user";
    return -1;
  }
  update::UserList list;
  list.username = &username;
  list.keep_disabled = include_disabled;
  if (decode_answer(body, Operation::UserSearch, list, err) != 0) return -1;
  warn_set_aside(list.set_aside);
  users = std::move(list.users);
  if (users.empty()) disabled = disabled_cause(username, session.realm(), list.set_aside);
  return 0;
}

int UserNameTaken(Session& session, const std::string& username, bool& taken, std::string& err) {
  update::UserList list;
  list.username = &username;
  // Disabled records are both asked for in the URL and kept, so a disabled user still counts as
  // taken. warn_set_aside is not called here, which is why records of other names pass silently.
  list.keep_disabled = true;
  taken = false;
  if (SendRequest(session, user_search_url(session.endpoint(), session.realm(), username, true),
                  Operation::UserSearch, list, err) != 0) {
    return -1;
  }
  taken = !list.users.empty();
  return 0;
}

namespace {

std::string users_group_url(const Session& session, const std::string& user_id, bool full_form) {
  // briefRepresentation=false is the query that asks for the full form of each group.
  return user_url(session, user_id) + "/groups" + (full_form ? "?briefRepresentation=false" : "");
}

}  // namespace

void SendReadAhead(Session& session, std::string url, size_t tag) {
  // Does nothing when the client does not send ahead. The Authorization header carries the token
  // as it stands at the moment of sending.
  if (!session.http().sends_ahead()) return;
  HttpRequest request;
  request.url = std::move(url);
  request.headers.push_back("Authorization: " + bearer(session.token()));
  session.http().send_ahead(std::move(request), tag);
}

void SendUsersGroupAhead(Session& session, const std::string& user_id, bool full_form, size_t tag) {
  SendReadAhead(session, users_group_url(session, user_id, full_form), tag);
}

void SendUserLookupAhead(Session& session, const std::string& username, bool include_disabled,
                         size_t tag) {
  SendReadAhead(session,
                user_search_url(session.endpoint(), session.realm(), username, include_disabled),
                tag);
}

int ReceiveUsersGroup(Session& session, const std::string& user_id, std::vector<UsersGroup>& groups,
                      bool full_form, std::string& err) {
  return SendRequest(session, users_group_url(session, user_id, full_form), Operation::UserGroups,
                     groups, err);
}

int ReceiveUserProfile(Session& session, UserProfile& profile, std::string& err) {
  return SendRequest(session, realm_url(session.endpoint(), session.realm()) + "/users/profile",
                     Operation::UserProfile, profile, err);
}

int ReceiveServerVersion(Session& session, ServerVersion& server, std::string& err) {
  return SendRequest(session, admin_url(session.endpoint()) + "/serverinfo", Operation::ServerInfo,
                     server, err);
}

int ReceiveGroupsAttributes(Session& session, const std::string& group_id, GroupsAttr& group,
                            std::string& err) {
  // The ID is refused before any URL is built or request is sent, so a "." or ".." never reaches
  // the path.
  if (!usable_id(group_id)) {
    log_line("Error: the group record has no usable ID");
    err = "group failed: the group ID \"" + group_id + "\" names no single group";
    return -1;
  }
  return SendRequest(
      session, realm_url(session.endpoint(), session.realm()) + "/groups/" + path_escape(group_id),
      Operation::Group, group, err);
}

}  // namespace tavrin
