/*
 * Tests PutData, which sends one JSON record with PUT through a Session to a loopback server that
 * replays canned HTTP answers and records each request it receives. A 204 is the only answer taken
 * as success and returns 0. Every other status returns -1, prints and logs one entry naming the
 * status, and fills the cause, adding the server's errorMessage when the body has one. A redirect
 * is followed only when its Location names the record's own path, and then the whole body is sent
 * again.
 */
#include "tavrinClient/update.h"

#include "loopback_server.h"
#include "tavrinClient/client.h"
#include "test_helpers.h"

namespace tavrin {
namespace {

using testing::Captured;
using testing::has_header;
using testing::http_answer;
using testing::LoopbackServer;
using testing::TextBody;

constexpr char kRecord[] = R"({"id":"u1","username":"alice"})";

// Outcome of one put: status is PutData's return value, err the cause it filled, and out and log
// the stdout and stderr captured while it ran.
struct Put {
  int status = 0;
  std::string err, out, log;
};

// One PutData of kRecord to the server's /users/u1 with the token "t".
Put put_record(LoopbackServer& server) {
  ClientArgs args;
  args.endpoint = server.url();
  args.token = "t";
  // A request the server never answers fails in seconds, not minutes.
  HttpLimits limits;
  limits.total_seconds = 5;
  Session session(limits, args);
  TextBody body(kRecord);
  Put put;
  // Captured must exist before PutData runs so that anything printed during the call is collected,
  // and both streams are read before it goes out of scope.
  Captured io;
  put.status = PutData(session, server.url("/users/u1"), body, put.err);
  put.out = io.out();
  put.log = io.err();
  return put;
}

// Success must be silent: no stdout, no log and no cause. The single request must carry the bearer
// token taken from args.token, a JSON content type and the body byte for byte.
TEST(PutData, OnlyA204IsApplied) {
  LoopbackServer server({http_answer(204)});
  Put put = put_record(server);
  EXPECT_EQ(put.status, 0) << put.err;
  EXPECT_EQ(put.out + put.log + put.err, "");
  const auto& got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].line(), "PUT /users/u1 HTTP/1.1");
  EXPECT_TRUE(has_header(got[0].head, "Authorization: Bearer t\r\n")) << got[0].head;
  EXPECT_TRUE(has_header(got[0].head, "Content-Type: application/json\r\n")) << got[0].head;
  EXPECT_EQ(got[0].body, kRecord);
}

// Any other answer is printed and logged as its status; the cause has the server's words only.
TEST(PutData, OtherAnswersArePrintedLoggedAndTheCause) {
  struct Case {
    std::string answer;
    std::string entry;
    std::string err;
  };
  // A 200 still fails, and its body, secret field included, never reaches the cause. A 409 adds
  // the errorMessage in parentheses, and an HTML body adds nothing. Each printed entry ends with a
  // space before the newline.
  const Case cases[] = {
      {http_answer(200, R"({"id":"u1","secret":"x"})"), "Error: status code is 200 ",
       "update failed: status 200"},
      {http_answer(409, R"({"errorMessage":"User exists with same email"})"),
       "Error: status code is 409 ", "update failed: status 409 (User exists with same email)"},
      {http_answer(500, "<html>trace</html>"), "Error: status code is 500 ",
       "update failed: status 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    LoopbackServer server({c.answer});
    Put put = put_record(server);
    EXPECT_EQ(put.status, -1);
    EXPECT_EQ(put.err, c.err);
    EXPECT_EQ(put.out, c.entry + "\n");
    // The log is split into messages, so exactly one entry, matching the printed line, is expected
    // for each answer.
    EXPECT_EQ(testing::messages(put.log), std::vector<std::string>{c.entry});
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// The record follows a redirect to its own URL, whole, and goes nowhere else.
TEST(PutData, RedirectedOnlyToItsOwnPath) {
  {
    // The 307 points back to /users/u1, so two requests arrive and both must be complete PUTs
    // carrying kRecord; the second answer, 204, makes the put succeed.
    LoopbackServer server({http_answer(307, "", "Location: /users/u1\r\n"), http_answer(204)});
    Put put = put_record(server);
    EXPECT_EQ(put.status, 0) << put.err;
    const auto& got = server.requests();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& request : got) {
      EXPECT_EQ(request.line(), "PUT /users/u1 HTTP/1.1");
      EXPECT_EQ(request.body, kRecord);
    }
  }
  // A 307 to another user's path is refused. Only the first request reaches the server, and the
  // cause names the full target URL together with the status.
  LoopbackServer server({http_answer(307, "", "Location: /users/u2\r\n")});
  Put put = put_record(server);
  EXPECT_EQ(put.status, -1);
  EXPECT_EQ(put.err, "update failed: the server redirected the update to " +
                         server.url("/users/u2") + " (status 307); nothing was sent there");
  ASSERT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tavrin
