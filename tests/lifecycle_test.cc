#include "tavrinClient/lifecycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback_server.h"
#include "tavrinClient/client.h"
#include "test_helpers.h"

namespace tavrin {
namespace {

using testing::http_answer;
using testing::LoopbackServer;

// The run's settings for a session addressed to the server's realm r.
ClientArgs args_for(const LoopbackServer& server) {
  ClientArgs args;
  args.endpoint = server.url("");
  args.realm = "r";
  args.token = "t";
  return args;
}

// Each change goes to the user's own URL with its method and the body the
// server needs: both ID and name of each role, the password as a JSON text.
TEST(Lifecycle, ChangesSendTheirMethodsUrlsAndBodies) {
  LoopbackServer server(std::vector<std::string>(6, http_answer(204)));
  ClientArgs args = args_for(server);
  Session session(HttpLimits{}, args);
  ClientRef client{"c/1", "payroll"};
  std::vector<RoleRef> roles{{"r1", "auditor"}, {"r2", "a\"b"}};
  std::string err;
  EXPECT_EQ(ChangeMembership(session, "u 1", "g1", true, err), 0) << err;
  EXPECT_EQ(ChangeMembership(session, "u 1", "g1", false, err), 0) << err;
  EXPECT_EQ(ChangeRoleMappings(session, "u 1", nullptr, roles, true, err), 0) << err;
  EXPECT_EQ(ChangeRoleMappings(session, "u 1", &client, roles, false, err), 0) << err;
  EXPECT_EQ(EndUserSessions(session, "u 1", err), 0) << err;
  EXPECT_EQ(ResetPassword(session, "u 1", "p\"w\xc3\xa9", true, err), 0) << err;
  const std::vector<LoopbackServer::Request>& got = server.requests();
  ASSERT_EQ(got.size(), 6u);
  const std::string user = "/admin/realms/r/users/u%201";
  const std::string lines[] = {
      "PUT " + user + "/groups/g1 HTTP/1.1",
      "DELETE " + user + "/groups/g1 HTTP/1.1",
      "POST " + user + "/role-mappings/realm HTTP/1.1",
      "DELETE " + user + "/role-mappings/clients/c%2F1 HTTP/1.1",
      "POST " + user + "/logout HTTP/1.1",
      "PUT " + user + "/reset-password HTTP/1.1",
  };
  const std::string mappings = R"([{"id":"r1","name":"auditor"},{"id":"r2","name":"a\"b"}])";
  const std::string bodies[] = {
      "",       "", mappings,
      mappings, "", "{\"type\":\"password\",\"value\":\"p\\\"w\xc3\xa9\",\"temporary\":true}"};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i].head);
    EXPECT_EQ(got[i].line(), lines[i]);
    EXPECT_EQ(got[i].body, bodies[i]);
    EXPECT_NE(got[i].head.find("\r\nAuthorization: Bearer t\r\n"), std::string::npos);
    EXPECT_EQ(got[i].head.find("Content-Type: application/json") != std::string::npos,
              !bodies[i].empty());
  }
}

// A refused change is the operation's failure with the server's words; a
// password the policy refuses gives its reason, never the password, even
// where the server echoes it.
TEST(Lifecycle, RefusedChangesGiveTheServersReason) {
  LoopbackServer server(
      {http_answer(404, R"({"error":"Group not found"})"),
       http_answer(400, R"({"error":"invalidPasswordMinLengthMessage",)"
                        R"("error_description":"Invalid password: s3cret-pw is short."})"),
       http_answer(200, "<html>logged out</html>")});
  ClientArgs args = args_for(server);
  Session session(HttpLimits{}, args);
  testing::Captured io;
  std::string err;
  EXPECT_EQ(ChangeMembership(session, "u1", "g9", true, err), -1);
  EXPECT_EQ(err, "group membership change failed: status 404 (Group not found)");
  EXPECT_EQ(ResetPassword(session, "u1", "s3cret-pw", false, err), -1);
  EXPECT_EQ(err,
            "password reset failed: status 400 (invalidPasswordMinLengthMessage: Invalid "
            "password: [hidden] is short.)");
  EXPECT_EQ(EndUserSessions(session, "u1", err), -1);
  EXPECT_EQ(err, "logout of the user failed: status 200");
  EXPECT_EQ(testing::messages(io.err()),
            std::vector<std::string>(3, "Error: status code is not 204 No Content"));
  EXPECT_EQ(io.out(), "");
  EXPECT_EQ(server.requests().size(), 3u);
}

// A password that is not UTF-8 would reach the server as another one: nothing is sent.
TEST(Lifecycle, PasswordThatIsNotTextIsNotSent) {
  ClientArgs args;
  args.endpoint = "http://127.0.0.1:9";
  args.realm = "r";
  Session session(HttpLimits{}, args);
  std::string err;
  EXPECT_EQ(ResetPassword(session, "u1", "ab\xff", true, err), -1);
  EXPECT_EQ(err, "password reset failed: the password is not UTF-8 text, which the server takes");
}

// Names that the server does not have fail with a cause naming them; only
// the exact clientId and role name are taken.
TEST(Lifecycle, LookupsTakeOnlyTheExactName) {
  LoopbackServer server(
      {http_answer(200, R"([{"id":"c0","clientId":"PAYROLL"},{"id":"c1","clientId":"payroll",)"
                        R"("secret":"x"}])"),
       http_answer(200, R"([{"id":"c0","clientId":"PAYROLL"}])"), http_answer(200, "[]"),
       http_answer(404, R"({"error":"Could not find role"})"),
       http_answer(200, R"({"id":"r1","name":"Auditor"})"),
       http_answer(200, R"({"id":"v1","name":"viewer","clientRole":true})"),
       http_answer(404, R"({"error":"Could not find role"})")});
  ClientArgs args = args_for(server);
  Session session(HttpLimits{}, args);
  testing::Captured io;
  std::string err;
  ClientRef client;
  ASSERT_EQ(ReceiveClient(session, "payroll", client, err), 0) << err;
  EXPECT_EQ(client.ID, "c1");
  ClientRef other;
  EXPECT_EQ(ReceiveClient(session, "payroll", other, err), -1);
  EXPECT_EQ(err, "no client payroll in realm r; -client takes the client's clientId");
  // No client at all is what a login that may not view clients is shown.
  session.set_login_place({"ops-bot", "master", true});
  EXPECT_EQ(ReceiveClient(session, "payroll", other, err), -1);
  EXPECT_EQ(err,
            "no client payroll in realm r; -client takes the client's clientId; without the role "
            "view-clients the service account of client ops-bot finds no client at all");
  session.set_login_place({});
  RoleRef role;
  EXPECT_EQ(ReceiveRealmRole(session, "audit or", role, err), -1);
  EXPECT_EQ(err, "no realm role audit or in realm r");
  EXPECT_EQ(ReceiveRealmRole(session, "auditor", role, err), -1);
  EXPECT_EQ(err,
            "realm role lookup failed: the server answered with the role \"Auditor\" for auditor");
  ASSERT_EQ(ReceiveClientRole(session, client, "viewer", role, err), 0) << err;
  EXPECT_EQ(role.ID, "v1");
  EXPECT_EQ(ReceiveClientRole(session, client, "editor", role, err), -1);
  EXPECT_EQ(err, "no role editor in client payroll of realm r");
  const std::vector<LoopbackServer::Request>& got = server.requests();
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].line(), "GET /admin/realms/r/clients?clientId=payroll HTTP/1.1");
  EXPECT_EQ(got[3].line(), "GET /admin/realms/r/roles/audit%20or HTTP/1.1");
  EXPECT_EQ(got[5].line(), "GET /admin/realms/r/clients/c1/roles/viewer HTTP/1.1");
}

// The reads of what a user has: role mappings of the realm and of a client, and sessions.
TEST(Lifecycle, ReadsOfTheUsersRolesAndSessions) {
  LoopbackServer server(
      {http_answer(200, R"([{"id":"r0","name":"default-roles-r","composite":true},)"
                        R"({"id":"r1","name":"auditor"}])"),
       http_answer(200, R"([{"id":"v1","name":"viewer"}])"),
       http_answer(200, R"([{"id":"s1","username":"alice"},{"id":"s2"}])")});
  ClientArgs args = args_for(server);
  Session session(HttpLimits{}, args);
  std::string err;
  std::vector<RoleRef> realm_roles, client_roles;
  ASSERT_EQ(ReceiveRealmRoleMappings(session, "u1", realm_roles, err), 0) << err;
  ASSERT_EQ(realm_roles.size(), 2u);
  EXPECT_EQ(realm_roles[1].NAME, "auditor");
  ClientRef client{"c1", "payroll"};
  ASSERT_EQ(ReceiveClientRoleMappings(session, "u1", client, client_roles, err), 0) << err;
  ASSERT_EQ(client_roles.size(), 1u);
  EXPECT_EQ(client_roles[0].ID, "v1");
  std::vector<UserSession> sessions;
  ASSERT_EQ(ReceiveUserSessions(session, "u1", sessions, err), 0) << err;
  EXPECT_EQ(sessions.size(), 2u);
  const std::vector<LoopbackServer::Request>& got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].line(), "GET /admin/realms/r/users/u1/role-mappings/realm HTTP/1.1");
  EXPECT_EQ(got[1].line(), "GET /admin/realms/r/users/u1/role-mappings/clients/c1 HTTP/1.1");
  EXPECT_EQ(got[2].line(), "GET /admin/realms/r/users/u1/sessions HTTP/1.1");
}

// The effective roles: the realm's composite mappings and the console's client roles, the ID one
// path segment in both, the realm and client roles in one byte order of their texts.
TEST(Lifecycle, EffectiveRolesInTheOrderOfTheirTexts) {
  LoopbackServer server(
      {http_answer(200, R"([{"id":"r2","name":"b"},{"id":"r1","name":"a0"}])"),
       http_answer(200, R"([{"id":"c2","role":"x","client":"z","clientId":"uuid-z"},)"
                        R"({"id":"c1","role":"y","client":"a","clientId":"uuid-a"}])")});
  ClientArgs args = args_for(server);
  Session session(HttpLimits{}, args);
  std::string err;
  std::vector<HeldRole> roles;
  ASSERT_EQ(ReceiveEffectiveRoles(session, "u/1", roles, err), 0) << err;
  std::vector<std::string> texts;
  for (const HeldRole& role : roles) texts.push_back(held_role_text(role) + "=" + role.ID);
  EXPECT_EQ(texts, (std::vector<std::string>{"a/y=c1", "a0=r1", "b=r2", "z/x=c2"}));
  const std::vector<LoopbackServer::Request>& got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].line(),
            "GET /admin/realms/r/users/u%2F1/role-mappings/realm/composite HTTP/1.1");
  EXPECT_EQ(got[1].line(), "GET /admin/realms/r/ui-ext/effective-roles/users/u%2F1 HTTP/1.1");
}

}  // namespace
}  // namespace tavrin
