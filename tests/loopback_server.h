#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tavrinClient/http.h"
#include "unique_fd.h"

namespace tavrin::testing {

// A whole HTTP answer with its status and, when given, a JSON body.
inline std::string http_answer(int status, const std::string& json = "",
                               const std::string& headers = "") {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + headers;
  if (!json.empty()) answer += "Content-Type: application/json\r\n";
  return answer + "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

// A server on 127.0.0.1 that gives the answers in their order, one a request,
// and keeps what it received: each request's head and body, and how many
// connections came.
class LoopbackServer {
 public:
  struct Request {
    std::string head;
    std::string body;
    // The request line without its line break, as "PUT /path HTTP/1.1".
    std::string line() const { return head.substr(0, head.find("\r\n")); }
  };

  explicit LoopbackServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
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
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    if (thread_.joinable()) thread_.join();
  }

  std::string url(const char* path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Waits for the requests it has answers for (or five idle seconds) and gives them.
  const std::vector<Request>& requests() {
    if (thread_.joinable()) thread_.join();
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    std::vector<UniqueFd> open;
    std::string pending;
    while (requests_.size() < answers_.size()) {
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
          const std::string& answer = answers_[requests_.size() - 1];
          if (::write(fds[i].fd, answer.data(), answer.size()) < 0) return;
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

  std::vector<std::string> answers_;
  UniqueFd listener_;
  int port_ = 0;
  std::thread thread_;
  std::vector<Request> requests_;
  int connections_ = 0;
};

// A request body given whole, as often as the client rewinds it.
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

inline bool has_header(const std::string& head, const std::string& name) {
  return head.find("\r\n" + name) != std::string::npos;
}

}  // namespace tavrin::testing
