/*
 * Checks the HTTP layer against a local loopback server. One HttpClient is reused for several
 * requests, and a URL with a control byte fails before any connection is made.
 */
#include "tavrinClient/http.h"

#include <string>
#include <vector>

#include "loopback_server.h"
#include "tavrinClient/client.h"
#include "test_helpers.h"

namespace tavrin {
namespace {

using testing::has_header;
using testing::LoopbackServer;
using testing::TextBody;

// One handle serves the whole run: each request has its own method, headers and
// body, nothing of the one before it, and all of them go over one connection.
TEST(HttpClient, EachRequestSetsItsOwnOptionsOnTheOneConnection) {
  // The server is given four canned 200 answers, one for each request below.
  LoopbackServer server(std::vector<std::string>(4, testing::http_answer(200, "{}")));
  HttpClient client;
  TextBody record(R"({"id":"u1"})");
  HttpRequest put;
  put.method = "PUT";
  put.url = server.url("/users/u1");
  put.headers = {"Authorization: Bearer t", "Content-Type: application/json"};
  put.source = &record;
  put.redirects = HttpRequest::Redirects::SameOrigin;
  HttpRequest get;
  get.url = server.url("/users?username=a");
  get.headers = {"Accept: application/json"};
  HttpRequest post;
  post.method = "POST";
  post.url = server.url("/token");
  post.body = "grant_type=password";
  // The GET after the POST shows that neither the POST's body nor the PUT's headers carry over to
  // later requests.
  for (const HttpRequest* request : {&put, &get, &post, &get}) {
    HttpResponse response = client.perform(*request);
    EXPECT_EQ(response.outcome, HttpResponse::Outcome::Complete) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.view(), "{}");
  }
  const std::vector<LoopbackServer::Request>& got = server.requests();
  ASSERT_EQ(got.size(), 4u);
  // A single connection means the client kept and reused it across all four requests.
  EXPECT_EQ(server.connections(), 1);
  const char* lines[] = {"PUT /users/u1 HTTP/1.1\r\n", "GET /users?username=a HTTP/1.1\r\n",
                         "POST /token HTTP/1.1\r\n", "GET /users?username=a HTTP/1.1\r\n"};
  const char* bodies[] = {R"({"id":"u1"})", "", "grant_type=password", ""};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i].head);
    EXPECT_EQ(got[i].head.substr(0, got[i].head.find("\r\n") + 2), lines[i]);
    EXPECT_EQ(got[i].body, bodies[i]);
    // No request, not even one with a body, may carry an Expect header.
    EXPECT_FALSE(has_header(got[i].head, "Expect:"));
    EXPECT_EQ(has_header(got[i].head, "Authorization: Bearer t"), i == 0);
    EXPECT_EQ(has_header(got[i].head, "Accept: application/json"), i % 2 == 1);
    // Content-Length appears only on the PUT and the POST, at the even indices, which are the
    // requests that carry bodies.
    EXPECT_EQ(has_header(got[i].head, "Content-Length:"), i % 2 == 0);
  }
}

TEST(HttpClient, UnformableUrlIsAFailedRequest) {
  ClientArgs args;
  args.token = "t";
  Session session(HttpLimits{}, args);
  HttpRequest request;
  request.url =
      "http://127.0.0.1:9/admin/realms/a\x01"
      "b/users";
  // The byte 0x01 in the path keeps the URL from being formed, so perform reports BadUrl.
  EXPECT_EQ(session.http().perform(request).outcome, HttpResponse::Outcome::BadUrl);
  testing::Captured io;
  AnswerText body;
  std::string err;
  // fetch_body turns that outcome into -1. It writes one line on standard error for the user, and
  // sets err to a text that names the operation.
  EXPECT_EQ(fetch_body(session, request.url, Operation::UserSearch, body, err), -1);
  EXPECT_EQ(testing::messages(io.err()),
            std::vector<std::string>{
                "Error: the request URL is not valid, check the endpoint and the realm"});
  EXPECT_EQ(err, "user search failed: the request URL cannot be formed (Bad path)");
}

}  // namespace
}  // namespace tavrin
