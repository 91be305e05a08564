#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

#include "answer_text.h"
#include "c_handles.h"

namespace tavrin {

// A new easy handle, libcurl set up first (once per process); empty when none could be made.
CurlHandle new_curl_handle();

// A request body written piece by piece while it is sent, so that a large
// one is never whole in memory.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The body's length in bytes, known before it is sent.
  virtual size_t size() const = 0;
  // Starts the body again from its first byte.
  virtual void rewind() = 0;
  // Appends the next piece to out; false once the body is all given.
  virtual bool next(std::string& out) = 0;
};

struct HttpRequest {
  // Which redirects a request follows.
  enum class Redirects {
    // Any redirect to http or https (at most 10); the Authorization header stays with the host.
    Follow,
    // Only 307 and 308 to the same scheme, host and port, so that a body holding a
    // password or a record goes nowhere else and keeps its method.
    SameOrigin,
    // As SameOrigin, and only to the same path, so that a record sent to its
    // own URL is never written to another.
    SamePath,
  };
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  std::string body;
  // When set, the body comes from here instead, started afresh for every attempt.
  BodySource* source = nullptr;
  Redirects redirects = Redirects::Follow;
};

struct HttpResponse {
  enum class Outcome {
    // A status line and the whole body arrived.
    Complete,
    // The URL cannot be formed into a request; nothing was sent.
    BadUrl,
    // No response: connection, name resolution, TLS, protocol or redirect failure.
    NoResponse,
    // The status arrived but the body could not be read whole.
    BodyFailed,
  };
  Outcome outcome = Outcome::NoResponse;
  long status = 0;
  AnswerText body;
  // Beside the status: libcurl's code and its own words for what went wrong (from
  // its error buffer, else curl_easy_strerror), set on every failure, early ones included.
  CURLcode code = CURLE_OK;
  std::string error;
  // A redirect of a SameOrigin or SamePath request that was not followed: its target
  // (without user information) and status.
  std::string refused_redirect;
  long redirect_status = 0;
  // Set when a followed redirect took the request to another scheme, host or
  // port, which got no Authorization header: its 401 says nothing of the token.
  bool other_origin = false;
  // The environment variable libcurl took a proxy from ("https_proxy", "ALL_PROXY"...),
  // and that proxy without its user information; empty when it used none.
  std::string proxy_variable;
  std::string proxy;
};

// The most an answer's body may hold once decoded: far beyond a real user
// record or group list, small enough that a hostile answer cannot exhaust memory.
constexpr size_t kMaxAnswerBytes = size_t{64} << 20;

// The limits that keep a silent or trickling server from holding a run for ever.
struct HttpLimits {
  long connect_seconds = 30;
  // A transfer slower than low_speed_bytes per second for low_speed_seconds is given up.
  long low_speed_bytes = 1024;
  long low_speed_seconds = 60;
  // No single request runs longer than this, redirects included.
  long total_seconds = 600;
  // A listing read page by page is given up past this many records, or once
  // what is kept of them passes about this many bytes: far beyond a real
  // selection, reached in a minute by a server that never ends its pages.
  size_t listed_records = 1000000;
  size_t kept_bytes = size_t{1} << 30;
};

// The HTTP client of one run: one handle, so every request reuses the same
// connection. Redirects are followed as the request asks, proxies come from the usual
// environment variables, certificates and host names are checked against the
// system's trust store (its hashed directory first, the bundle file when a
// certificate is not found there), and each request is bounded by the limits.
// Bodies are read up to kMaxAnswerBytes and never decoded: the tools ask for
// no content or transfer coding, and an answer that uses one anyway is
// refused. Request paths are sent as formed, without dot segments resolved.
class HttpClient {
 public:
  explicit HttpClient(const HttpLimits& limits = HttpLimits{});
  HttpResponse perform(const HttpRequest& request);
  const HttpLimits& limits() const { return limits_; }

 private:
  HttpResponse perform_once(const HttpRequest& request, const std::string& url, long budget_ms);

  CurlHandle handle_;
  // Set once a handshake failed with the hashed directory: from then on the bundle file is loaded
  // too.
  bool trust_bundle_ = false;
  HttpLimits limits_;
};

}  // namespace tavrin
