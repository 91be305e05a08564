#pragma once

#include <set>
#include <string>
#include <vector>

#include "output.h"
#include "tavrinClient/answer_text.h"
#include "tavrinClient/diagnosis.h"
#include "tavrinClient/field_decoder.h"
#include "tavrinClient/records.h"
#include "tavrinClient/session.h"

namespace tavrin {

// Sends a GET with the session's bearer token for the operation and gives the
// body of a 200 answer. Every failure is logged here with its fixed entry; err
// gets the cause, and status (when given) the answer's HTTP status, 0 without one.
int fetch_body(Session& session, const std::string& url, Operation op, AnswerText& body,
               std::string& err, long* status = nullptr);

// Decodes the JSON answer of a read into target, releasing body. An answer
// that is not JSON, breaks the reader's limits or has the wrong kind at the
// top is refused as unreadable: the fixed entry is logged, err gets the cause.
template <typename T>
int decode_answer(AnswerText& body, Operation op, T& target, std::string& err) {
  std::string why;
  // The text of a large answer is let go as its records are made.
  int decoded = consume_json(body, target, &why);
  if (decoded != 0) {
    log_line(kUnreadable);
    err = std::string(operation_name(op)) + " failed: " + why;
    return -1;
  }
  return 0;
}

// Sends an authorised GET and decodes the JSON answer into target, as decode_answer does.
template <typename T>
int SendRequest(Session& session, const std::string& url, Operation op, T& target,
                std::string& err) {
  AnswerText body;
  if (fetch_body(session, url, op, body, err) != 0) return -1;
  return decode_answer(body, op, target, err);
}

// The cause of a lookup that found nobody: "no enabled user named NAME in realm REALM".
std::string no_user_cause(const std::string& username, const std::string& realm);

// The cause of a lookup that kept no record but set aside a disabled one of
// that name: "NAME exists in realm REALM but is disabled"; "" without one.
std::string disabled_cause(const std::string& username, const std::string& realm,
                           const std::vector<SetAside>& set_aside);

// An ID that can stand in a path segment: not empty, "." or "..", which
// would name the collection or its parent instead of one record.
bool usable_id(const std::string& id);

// 0 for a record whose ID is usable; otherwise logs the fixed entry and gives
// -1 with "OPERATION failed: a record of NAME has the ID ..." in err.
int check_user_id(const std::string& id, const std::string& name, Operation op, std::string& err);

// "Bearer " followed by the token: the Authorization header of every admin request.
std::string bearer(const std::string& token);

// The admin API's URL: the endpoint as configured less its trailing "/" characters, then "/admin".
std::string admin_url(const std::string& endpoint);

// The admin URL of a realm: the endpoint as configured less its trailing "/"
// characters, then "/admin/realms/" and the realm percent-encoded as one path segment.
std::string realm_url(const std::string& endpoint, const std::string& realm);

// The admin URL of a user of the session's realm: the realm's URL, then "/users/" and the ID
// percent-encoded as one path segment.
std::string user_url(const Session& session, const std::string& id);

// The user search URL: enabled users (all users with include_disabled) whose
// name equals username exactly.
std::string user_search_url(const std::string& endpoint, const std::string& realm,
                            const std::string& username, bool include_disabled = false);

// Looks users up by exact name, in the search tool's form of the record.
// Only records whose user name equals the name once both are lowered as the
// server lowers user names, and which are not disabled, are kept (a server may
// ignore the query's filters); each record set aside is warned about, and when
// none is kept, disabled gets disabled_cause. A kept record without a usable ID
// fails the lookup.
// With keep, each record holds only the attributes whose names it holds; with
// sent, its fields as the server sent them too (search::UserData::SENT).
// With include_disabled the disabled records of the user are asked for and kept too.
int ReceiveUserData(Session& session, const std::string& username,
                    std::vector<search::UserData>& users, std::string& disabled, std::string& err,
                    const std::set<std::string>* keep = nullptr, bool sent = false,
                    bool include_disabled = false);

// Looks users up by exact name, in the update tool's form; an answer under
// three bytes (the empty list) is refused. Records are kept as above; here a
// record whose "enabled" is present and not true is set aside as disabled,
// and only the first record kept is given: the update goes to it. With
// include_disabled a disabled record is kept as an enabled one is.
int ReceiveUserData(Session& session, const std::string& username,
                    std::vector<update::UserData>& users, std::string& disabled, std::string& err,
                    bool include_disabled = false);

// Whether a user of that name exists, enabled or not, compared as the lookup
// compares names; records of other names that the server lists are passed over
// without a word.
int UserNameTaken(Session& session, const std::string& username, bool& taken, std::string& err);

// Sends ahead, tagged tag, the GET that fetch_body sends for url with the session's token now,
// when the session's client sends ahead.
void SendReadAhead(Session& session, std::string url, size_t tag);

// Sends ahead the read of ReceiveUsersGroup, tagged tag, when the session's client sends ahead.
void SendUsersGroupAhead(Session& session, const std::string& user_id, bool full_form, size_t tag);

// Sends ahead the lookup of ReceiveUserData, tagged tag, when the session's client sends ahead.
void SendUserLookupAhead(Session& session, const std::string& username, bool include_disabled,
                         size_t tag);

// Reads the groups a user belongs to; with full_form, asks for each group's
// attributes too (a server that does not know the query answers the brief form).
int ReceiveUsersGroup(Session& session, const std::string& user_id, std::vector<UsersGroup>& groups,
                      bool full_form, std::string& err);

// Reads the realm's user profile: its declared attributes and unmanaged attribute policy.
int ReceiveUserProfile(Session& session, UserProfile& profile, std::string& err);

// Reads the server's version from its server info.
int ReceiveServerVersion(Session& session, ServerVersion& server, std::string& err);

// Reads one group with its attributes.
int ReceiveGroupsAttributes(Session& session, const std::string& group_id, GroupsAttr& group,
                            std::string& err);

}  // namespace tavrin
