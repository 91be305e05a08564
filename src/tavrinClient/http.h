#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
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
  // The most requests in flight at once. Above 1 every request goes through one
  // set of connections (HTTP/2 streams on one where the server offers it over
  // TLS, else up to this many HTTP/1.1 connections), and reads may be sent ahead.
  size_t parallel = 1;
};

// The most requests a run may have in flight at once, and how many the
// selections and batches have when -parallel is not given.
constexpr size_t kMaxParallel = 32;
constexpr size_t kDefaultParallel = 8;

// The HTTP client of one run: one handle, so every request reuses the same
// connection. Redirects are followed as the request asks, proxies come from the usual
// environment variables, certificates and host names are checked against the
// system's trust store (its hashed directory first, the bundle file when a
// certificate is not found there), and each request is bounded by the limits.
// Bodies are read up to kMaxAnswerBytes and never decoded: the tools ask for
// no content or transfer coding, and an answer that uses one anyway is
// refused. Request paths are sent as formed, without dot segments resolved.
//
// With limits.parallel above 1, reads may be sent ahead of their turn: perform
// of the same request then waits for that answer instead of sending it again.
// A request other than a GET goes alone, once every request in flight is
// answered. A 429 or 503 to a read sent ahead halves the most in flight for
// the rest of the run and sends it once more after its Retry-After; a read sent
// ahead that got no whole answer (a connection reset, say) is sent again once,
// at its turn, as if it had never been sent.
class HttpClient {
 public:
  explicit HttpClient(const HttpLimits& limits = HttpLimits{});
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();
  HttpResponse perform(const HttpRequest& request);
  const HttpLimits& limits() const { return limits_; }

  // Whether reads may be sent ahead (limits.parallel above 1).
  bool sends_ahead() const { return multi_ != nullptr; }
  // Sends the GET ahead, once fewer than the most requests are in flight; tag
  // names the piece of work it is for, so that drop_ahead can let it go.
  // Nothing without sends_ahead().
  void send_ahead(HttpRequest request, size_t tag);
  // Lets go of the reads sent ahead whose tag is below tag, once those in flight are answered.
  void drop_ahead(size_t below_tag);
  // The most requests in flight now: limits.parallel, halved by each 429 or 503.
  size_t most_in_flight() const { return most_in_flight_; }

 private:
  struct Ahead;
  // The answer of the same read sent ahead, once it came; none when it was not
  // sent ahead or got no whole answer.
  std::optional<HttpResponse> take_ahead(const HttpRequest& request);
  HttpResponse perform_once(const HttpRequest& request, const std::string& url, long budget_ms);
  // Runs the transfer to url set up on curl: alone, or among those in flight.
  CURLcode run(CURL* curl, const std::string& url, bool alone);
  // Starts reads sent ahead while there is room beside busy others in flight.
  void fill(size_t busy);
  // Lets the transfers in flight progress, waiting for one to end unless one did; sets *done
  // when mine ended.
  void step(CURL* mine, CURLcode* code, bool* done);
  void finish(Ahead& ahead, CURLcode code);
  size_t in_flight() const;

  CurlHandle handle_;
  // Set once a handshake failed with the hashed directory: from then on the bundle file is loaded
  // too.
  bool trust_bundle_ = false;
  HttpLimits limits_;
  CurlMulti multi_;
  size_t most_in_flight_ = 1;
  // The reads sent ahead, in the order they were; each waits for its turn once answered.
  std::deque<std::unique_ptr<Ahead>> ahead_;
  // Easy handles of answered reads, for the next ones.
  std::vector<CurlHandle> spare_;
};

}  // namespace tavrin
