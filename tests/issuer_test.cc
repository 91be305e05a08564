#include "tavrinClient/issuer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "unique_fd.h"

namespace tavrin {
namespace {

// A loopback port nothing listens on: one the system gave out and that was then closed again.
int closed_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "no loopback port";
  }
  return ntohs(addr.sin_port);
}

TEST(PresentedIssuer, NoCertificateReadGivesLibcurlsOwnWords) {
  const std::string port = std::to_string(closed_port());
  struct Case {
    std::string url, cause;
  };
  const Case cases[] = {
      // The error buffer's words, which name the address, not curl_easy_strerror's bare text.
      {"https://127.0.0.1:" + port, "Failed to connect to 127.0.0.1 port " + port},
      // Only https is spoken: a certificate is never asked of a plain server.
      {"http://127.0.0.1:" + port, "Protocol \"http\""},
  };
  HttpLimits limits;
  limits.connect_seconds = 5;
  for (const Case& c : cases) {
    std::string issuer, err;
    EXPECT_EQ(presented_issuer(c.url, limits, issuer, err), -1) << c.url;
    EXPECT_EQ(err.substr(0, c.cause.size()), c.cause) << err;
    EXPECT_EQ(issuer, "") << c.url;
  }
}

}  // namespace
}  // namespace tavrin
