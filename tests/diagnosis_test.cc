/*
 * Tests how the client turns an HTTP answer into a diagnosis. judge_response takes a response and
 * the Operation it answered, then either returns 0 leaving entry and cause empty, or returns -1
 * with a fixed entry text and a cause sentence. The cause starts with the operation's name and
 * adds libcurl's error, the server's quoted words, or the role a 403 lacks. password_refused and
 * realm_missing classify login and realm answers, and server_error_text extracts a short quote
 * from a JSON error body. That quote replaces any text held by a live SecretHold with "[hidden]".
 */
#include "tavrinClient/diagnosis.h"

#include <initializer_list>

#include "tavrinClient/secrets.h"
#include "test_helpers.h"

namespace tavrin {
namespace {

using Outcome = HttpResponse::Outcome;

using testing::answer;

// libcurl's own wording, expected verbatim after the operation's prefix.
const std::string kRefused =
    "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";

struct JudgeCase {
  const char* name;
  HttpResponse response;
  Operation op;
  std::string entry, cause;
};

// Each response is judged a failure, with its fixed entry and its cause.
void expect_judged(std::initializer_list<JudgeCase> cases) {
  // Both outputs start as "stale", so each check proves judge_response wrote them.
  for (const JudgeCase& c : cases) {
    std::string entry = "stale", cause = "stale";
    EXPECT_EQ(judge_response(c.response, c.op, entry, cause), -1) << c.name;
    EXPECT_EQ(entry, c.entry) << c.name;
    EXPECT_EQ(cause, c.cause) << c.name;
  }
}

// Requests that got no answer: the cause is the HTTP client's, or the proxy or redirect behind it.
TEST(JudgeResponse, NoAnswer) {
  // Without an error text, the cause falls back to the text for the libcurl code. A bad URL has
  // its own entry on reads, but on the login it is reported as no response. A proxy or a refused
  // redirect adds where it came from: a redirected login suggests the new endpoint, while a
  // redirected update says nothing was sent there.
  expect_judged({
      {"refused", answer(Outcome::NoResponse, 0, "", CURLE_COULDNT_CONNECT, kRefused),
       Operation::Login, kNoResponse, "login failed: " + kRefused},
      {"no error text", answer(Outcome::NoResponse, 0, "", CURLE_OPERATION_TIMEDOUT),
       Operation::UserGroups, kNoResponse, "user's groups failed: Timeout was reached"},
      {"bad URL on a read", answer(Outcome::BadUrl, 0, "", CURLE_URL_MALFORMAT, "bad"),
       Operation::Group, kBadUrl, "group failed: bad"},
      {"bad URL on the login", answer(Outcome::BadUrl, 0, "", CURLE_URL_MALFORMAT, "bad"),
       Operation::Login, kNoResponse, "login failed: bad"},
      {"refused through a proxy", testing::proxied_answer(kRefused), Operation::Login, kNoResponse,
       "login failed: " + kRefused +
           "; the proxy http://127.0.0.1:9 comes from http_proxy in the environment"},
      {"update without an answer",
       answer(Outcome::NoResponse, 0, "", CURLE_GOT_NOTHING, "Empty reply from server"),
       Operation::Update, kNoResponse, "update failed: Empty reply from server"},
      {"login redirected", testing::redirected_answer(), Operation::Login, kNoResponse,
       "login failed: the server redirected the login to "
       "https://other:8443/realms/master/protocol/openid-connect/token (status 307); set that as "
       "the endpoint"},
      {"update redirected", testing::redirected_answer(), Operation::Update, kNoResponse,
       "update failed: the server redirected the update to "
       "https://other:8443/realms/master/protocol/openid-connect/token (status 307); nothing was "
       "sent there"},
  });
}

// Answers with a failing status: the cause quotes the server's words and, where it helps, what to
// do.
TEST(JudgeResponse, StatusWithTheServersWords) {
  // The cause is "status N", followed by the server's words in parentheses only when the body is a
  // JSON error. An HTML body adds nothing. A 403 names the role needed. The read-only hint appears
  // only when the field is "username". A status wins over a failed body. An Update failure uses a
  // literal entry, "Error: status code is N \n".
  expect_judged({
      {"401 with the server's words",
       answer(Outcome::Complete, 401,
              R"({"error":"invalid_grant","error_description":"Invalid user credentials"})"),
       Operation::Login, kNot200,
       "login failed: status 401 (invalid_grant: Invalid user credentials)"},
      {"403", answer(Outcome::Complete, 403, R"({"error":"HTTP 403 Forbidden"})"),
       Operation::UserSearch, kNot200,
       "user search failed: status 403 (HTTP 403 Forbidden); the admin user needs the role "
       "view-users for this"},
      {"403 on the update", answer(Outcome::Complete, 403, ""), Operation::Update,
       "Error: status code is 403 \n",
       "update failed: status 403; the admin user needs the role manage-users for this"},
      {"user name read-only",
       answer(Outcome::Complete, 400,
              R"({"field":"username","errorMessage":"error-user-attribute-read-only"})"),
       Operation::Update, "Error: status code is 400 \n",
       "update failed: status 400 (error-user-attribute-read-only); the realm does not let "
       "administrators edit user names"},
      {"another attribute read-only",
       answer(Outcome::Complete, 400,
              R"({"field":"email","errorMessage":"error-user-attribute-read-only"})"),
       Operation::Update, "Error: status code is 400 \n",
       "update failed: status 400 (error-user-attribute-read-only)"},
      {"404 not JSON", answer(Outcome::Complete, 404, "<html>secret page</html>"),
       Operation::UserSearch, kNot200, "user search failed: status 404"},
      {"status beats a broken body", answer(Outcome::BodyFailed, 500, "{", CURLE_PARTIAL_FILE, "x"),
       Operation::Group, kNot200, "group failed: status 500"},
      {"409 errorMessage",
       answer(Outcome::Complete, 409, R"({"errorMessage":"User exists with same email"})"),
       Operation::Update, "Error: status code is 409 \n",
       "update failed: status 409 (User exists with same email)"},
      {"refresh token refused",
       answer(Outcome::Complete, 400,
              R"({"error":"invalid_grant","error_description":"Session not active"})"),
       Operation::Renewal, kNot200,
       "token renewal failed: status 400 (invalid_grant: Session not active)"},
      {"a role change needs manage-users", answer(Outcome::Complete, 403, ""),
       Operation::RoleChange, kNot204,
       "role mapping change failed: status 403; the admin user needs the role manage-users for "
       "this"},
  });
}

// A 403 names the role each look-up or change needs, and the login that lacks it.
TEST(JudgeResponse, RefusalsNameTheRoleAndTheLogin) {
  // who is passed as judge_response's optional fifth argument and replaces "the admin user" in the
  // hint. A realm read names no role, only a missing right.
  struct Case {
    Operation op;
    const char* who;
    std::string cause;
  };
  const std::string account = "the service account of client ops-bot";
  const Case cases[] = {
      {Operation::GroupByPath, "the admin user",
       "group lookup by path failed: status 403; the admin user needs the role view-users for "
       "this"},
      {Operation::RealmRole, "the admin user",
       "realm role lookup failed: status 403; the admin user needs the role view-realm for this"},
      {Operation::ClientLookup, account.c_str(),
       "client lookup failed: status 403; " + account + " needs the role view-clients for this"},
      {Operation::ClientRole, account.c_str(),
       "client role lookup failed: status 403; " + account +
           " needs the role view-clients for this"},
      {Operation::UserCreate, account.c_str(),
       "user creation failed: status 403; " + account + " needs the role manage-users for this"},
      {Operation::Realm, account.c_str(),
       "realm read failed: status 403; " + account + " lacks the right for this"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    std::string entry, cause;
    // A 403 without a body, so the cause holds only the status and the hint.
    EXPECT_EQ(judge_response(answer(Outcome::Complete, 403), c.op, entry, cause, c.who), -1);
    EXPECT_EQ(cause, c.cause);
  }
}

// Answers that look like a success but are not one for their operation.
TEST(JudgeResponse, AnswersOfTheWrongKind) {
  // Each operation accepts only its own success status. Update, Logout, MembershipChange and
  // UserDelete need 204, and UserCreate needs 201. A 200 whose body broke off is reported as
  // unreadable, with libcurl's text after "the answer broke off: ".
  expect_judged({
      {"broken 200", answer(Outcome::BodyFailed, 200, "", CURLE_PARTIAL_FILE, "transfer closed"),
       Operation::UserSearch, kUnreadable,
       "user search failed: the answer broke off: transfer closed"},
      {"200 is no update", answer(Outcome::Complete, 200, "{}"), Operation::Update,
       "Error: status code is 200 \n", "update failed: status 200"},
      {"the logout page is no logout", answer(Outcome::Complete, 200, "<html></html>"),
       Operation::Logout, kNot204, "logout failed: status 200"},
      {"a membership change is 204 alone", answer(Outcome::Complete, 200, "{}"),
       Operation::MembershipChange, kNot204, "group membership change failed: status 200"},
      {"a creation is 201 alone", answer(Outcome::Complete, 204), Operation::UserCreate, kNot201,
       "user creation failed: status 204"},
      {"a name taken",
       answer(Outcome::Complete, 409, R"({"errorMessage":"User exists with same username"})"),
       Operation::UserCreate, kNot201,
       "user creation failed: status 409 (User exists with same username)"},
      {"a deletion is 204 alone", answer(Outcome::Complete, 200, "{}"), Operation::UserDelete,
       kNot204, "user deletion failed: status 200"},
  });
}

TEST(JudgeResponse, Successes) {
  std::string entry, cause;
  EXPECT_EQ(
      judge_response(answer(Outcome::Complete, 200, "[]"), Operation::UserSearch, entry, cause), 0);
  EXPECT_EQ(judge_response(answer(Outcome::Complete, 204), Operation::Update, entry, cause), 0);
  EXPECT_EQ(judge_response(answer(Outcome::Complete, 204), Operation::Logout, entry, cause), 0);
  EXPECT_EQ(judge_response(answer(Outcome::Complete, 201), Operation::UserCreate, entry, cause), 0);
  EXPECT_EQ(judge_response(answer(Outcome::Complete, 204), Operation::UserDelete, entry, cause), 0);
  // An update expects no body, so a 204 counts as a success even when the body transfer failed.
  EXPECT_EQ(judge_response(answer(Outcome::BodyFailed, 204, "", CURLE_PARTIAL_FILE),
                           Operation::Update, entry, cause),
            0);
  // Empty together proves both outputs stayed empty across all six successes.
  EXPECT_EQ(entry + cause, "");
}

// A 401 counts whatever its body. A 400 counts only with invalid_grant and either no description
// or "Invalid user credentials". Any other status, 403 included, does not count.
TEST(PasswordRefused, OnlyForTheCredentials) {
  struct Case {
    long status;
    const char* body;
    bool refused;
  };
  const Case cases[] = {
      {401, R"({"error":"invalid_grant","error_description":"Invalid user credentials"})", true},
      {400, R"({"error":"invalid_grant","error_description":"Invalid user credentials"})", true},
      {401, "", true},
      {400, R"({"error":"invalid_grant"})", true},
      {400, R"({"error":"invalid_grant","error_description":"Account disabled"})", false},
      {400, R"({"error":"invalid_request","error_description":"Missing form parameter"})", false},
      {400, "", false},
      {403, R"({"error":"invalid_grant"})", false},
      {500, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(password_refused(answer(Outcome::Complete, c.status, c.body)), c.refused)
        << c.status << " " << c.body;
  }
}

// Only a 404 whose JSON error is exactly "Realm not found." counts. The same text under another
// status, or as a bare body, does not.
TEST(RealmMissing, OnlyTheServersRealmNotFound) {
  EXPECT_TRUE(realm_missing(answer(Outcome::Complete, 404, R"({"error":"Realm not found."})")));
  EXPECT_FALSE(realm_missing(answer(Outcome::Complete, 404, R"({"error":"User not found"})")));
  EXPECT_FALSE(realm_missing(answer(Outcome::Complete, 404, R"({"error":"HTTP 404 Not Found"})")));
  EXPECT_FALSE(realm_missing(answer(Outcome::Complete, 400, R"({"error":"Realm not found."})")));
  EXPECT_FALSE(realm_missing(answer(Outcome::Complete, 404, "Realm not found.")));
}

// error and error_description are joined with ": ", and errorMessage is added after "; ". A
// non-string value, a non-object body or a very large body gives "". A long value is cut to 200
// characters plus "...".
TEST(ServerErrorText, SmallJsonObjectsOnly) {
  EXPECT_EQ(server_error_text(R"({"error":"a","error_description":"b","errorMessage":"c"})"),
            "a: b; c");
  EXPECT_EQ(server_error_text(R"({"error_description":"b"})"), "b");
  EXPECT_EQ(server_error_text(R"({"error":5,"other":"x"})"), "");
  EXPECT_EQ(server_error_text(R"(["error"])"), "");
  EXPECT_EQ(server_error_text(R"({"error":")" + std::string(5000, 'x') + R"("})"), "");
  EXPECT_EQ(server_error_text(R"({"error":")" + std::string(300, 'x') + R"("})"),
            std::string(200, 'x') + "...");
}

// While a SecretHold lives, its text is hidden both as it is and in its form-encoded spelling.
// Hiding comes before the 200-character cut. With 190 x's, "[hidden]" ends at 198 and fits. With
// 195 x's, the text is 195 + 8 + 5 = 208 characters, so the cut at 200 keeps "[hidd" and adds
// "...".
TEST(ServerErrorText, HidesTheRunsSecretsInWhatItQuotes) {
  const std::string password = "s3cret pass&word=+";
  // The login form as sent, where the password appears in its URL-encoded spelling.
  const std::string form =
      "client_id=admin-cli&grant_type=password&password=s3cret+pass%26word%3D%2B"
      "&username=admin";
  SecretHold held(password);
  SecretHold refresh("eyRrefresh");
  struct Case {
    const char* name;
    std::string body, text;
  };
  const Case cases[] = {
      {"the form echoed", R"({"error":"invalid_request","error_description":")" + form + R"("})",
       "invalid_request: client_id=admin-cli&grant_type=password&password=[hidden]&username=admin"},
      {"the password as it is", R"({"errorMessage":"no user with s3cret pass&word=+"})",
       "no user with [hidden]"},
      {"twice, and the refresh token",
       R"({"error":"s3cret pass&word=+ eyRrefresh s3cret pass&word=+"})",
       "[hidden] [hidden] [hidden]"},
      // Cut at the end of the quote, the password is hidden before it is cut.
      {"across the cut", R"({"error":")" + std::string(190, 'x') + password + R"("})",
       std::string(190, 'x') + "[hidden]"},
      {"across the cut, beyond it",
       R"({"error":")" + std::string(195, 'x') + password + "yyyyy" + R"("})",
       std::string(195, 'x') + "[hidd..."},
  };
  for (const Case& c : cases) EXPECT_EQ(server_error_text(c.body), c.text) << c.name;
  std::string entry, cause;
  HttpResponse redirected = testing::redirected_answer();
  // The refused redirect target carries the form in its query, so the cause must hide the password
  // there as well.
  redirected.refused_redirect = "https://other/?" + form;
  judge_response(redirected, Operation::Login, entry, cause);
  EXPECT_EQ(cause.find("s3cret"), std::string::npos) << cause;
  EXPECT_NE(cause.find("&password=[hidden]&username=admin (status 307)"), std::string::npos)
      << cause;
  // A failed request's own words are libcurl's, which may quote the target too.
  judge_response(answer(Outcome::NoResponse, 0, "", CURLE_COULDNT_CONNECT, "no eyRrefresh here"),
                 Operation::Renewal, entry, cause);
  EXPECT_EQ(cause, "token renewal failed: no [hidden] here");
  // The comparisons still read the server's words as they are.
  EXPECT_TRUE(password_refused(
      answer(Outcome::Complete, 401, R"({"error_description":"Invalid user credentials"})")));
}

// The hiding ends with the SecretHold's scope: afterwards the same body is quoted as it is.
TEST(ServerErrorText, ShowsASecretNoLongerHeld) {
  {
    SecretHold held("gone");
    EXPECT_EQ(server_error_text(R"({"error":"gone"})"), "[hidden]");
  }
  EXPECT_EQ(server_error_text(R"({"error":"gone"})"), "gone");
}

}  // namespace
}  // namespace tavrin
