#include "tavrinClient/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "tavrinClient/client.h"
#include "test_helpers.h"
#include "unique_fd.h"

namespace tavrin {
namespace {

// A server on 127.0.0.1 that answers every request with 200 and "{}" and keeps
// what it received: each request's head and body, and how many connections came.
class RecordingServer {
 public:
  struct Request {
    std::string head;
    std::string body;
  };

  explicit RecordingServer(size_t requests) : expected_(requests) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_.get(), 4) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingServer() {
    if (thread_.joinable()) thread_.join();
  }

  std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Waits for the requests asked for (or five idle seconds) and gives them.
  const std::vector<Request>& requests() {
    if (thread_.joinable()) thread_.join();
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    std::vector<UniqueFd> open;
    std::string pending;
    while (requests_.size() < expected_) {
      std::vector<pollfd> fds{{listener_.get(), POLLIN, 0}};
      for (const UniqueFd& fd : open) fds.push_back({fd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 5000) <= 0) return;
      if (fds[0].revents & POLLIN) {
        open.emplace_back(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ++connections_;
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char buffer[4096];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) continue;
        pending.append(buffer, static_cast<size_t>(n));
        while (take_request(pending)) {
          static const char kAnswer[] =
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
          if (::write(fds[i].fd, kAnswer, sizeof kAnswer - 1) < 0) return;
        }
      }
    }
  }

  // Moves one whole request from the front of pending into requests_.
  bool take_request(std::string& pending) {
    size_t end = pending.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string head = pending.substr(0, end + 2);
    size_t length = 0;
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
      if (strncasecmp(head.c_str() + at + 2, "content-length:", 15) == 0) {
        length = std::stoul(head.substr(at + 17));
      }
    }
    if (pending.size() < end + 4 + length) return false;
    requests_.push_back({head, pending.substr(end + 4, length)});
    pending.erase(0, end + 4 + length);
    return true;
  }

  size_t expected_;
  UniqueFd listener_;
  int port_ = 0;
  std::thread thread_;
  std::vector<Request> requests_;
  int connections_ = 0;
};

class TextBody : public BodySource {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  size_t size() const override { return text_.size(); }
  void rewind() override { given_ = false; }
  bool next(std::string& out) override {
    if (given_) return false;
    out += text_;
    given_ = true;
    return true;
  }

 private:
  std::string text_;
  bool given_ = false;
};

bool has_header(const std::string& head, const std::string& name) {
  return head.find("\r\n" + name) != std::string::npos;
}

// One handle serves the whole run: each request has its own method, headers and
// body, nothing of the one before it, and all of them go over one connection.
TEST(HttpClient, EachRequestSetsItsOwnOptionsOnTheOneConnection) {
  RecordingServer server(4);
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
  for (const HttpRequest* request : {&put, &get, &post, &get}) {
    HttpResponse response = client.perform(*request);
    EXPECT_EQ(response.outcome, HttpResponse::Outcome::Complete) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.view(), "{}");
  }
  const std::vector<RecordingServer::Request>& got = server.requests();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(server.connections(), 1);
  const char* lines[] = {"PUT /users/u1 HTTP/1.1\r\n", "GET /users?username=a HTTP/1.1\r\n",
                         "POST /token HTTP/1.1\r\n", "GET /users?username=a HTTP/1.1\r\n"};
  const char* bodies[] = {R"({"id":"u1"})", "", "grant_type=password", ""};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i].head);
    EXPECT_EQ(got[i].head.substr(0, got[i].head.find("\r\n") + 2), lines[i]);
    EXPECT_EQ(got[i].body, bodies[i]);
    EXPECT_FALSE(has_header(got[i].head, "Expect:"));
    EXPECT_EQ(has_header(got[i].head, "Authorization: Bearer t"), i == 0);
    EXPECT_EQ(has_header(got[i].head, "Accept: application/json"), i % 2 == 1);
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
  EXPECT_EQ(session.http().perform(request).outcome, HttpResponse::Outcome::BadUrl);
  testing::Captured io;
  AnswerText body;
  std::string err;
  EXPECT_EQ(fetch_body(session, request.url, Operation::UserSearch, body, err), -1);
  EXPECT_EQ(testing::messages(io.err()),
            std::vector<std::string>{
                "Error: the request URL is not valid, check the endpoint and the realm"});
  EXPECT_EQ(err, "user search failed: the request URL cannot be formed (Bad path)");
}

}  // namespace
}  // namespace tavrin
