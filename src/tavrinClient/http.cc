#include "http.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "unicode.h"
#include "url.h"

namespace tavrin {

namespace {

// libcurl is set up once per process, before the first handle.
void global_init() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}

// curl_slist_append gives back the list's head, which the holder may already own.
bool append_header(HeaderList& list, const char* header) {
  curl_slist* head = curl_slist_append(list.get(), header);
  if (head == nullptr) return false;
  if (head != list.get()) list.reset(head);
  return true;
}

// Where the body of one answer goes, and why reading it stopped.
struct BodySink {
  CURL* curl;
  AnswerText* body;
  std::string error;
  bool started = false;
};

size_t collect(char* data, size_t size, size_t count, void* target) {
  static const char kOutOfMemory[] = "out of memory while reading the answer";
  auto* sink = static_cast<BodySink*>(target);
  size_t n = size * count;
  // No exception may cross libcurl's C frames: a failed allocation stops the transfer.
  try {
    if (!sink->started) {
      sink->started = true;
      curl_off_t declared = -1;
      if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) ==
              CURLE_OK &&
          declared > 0) {
        if (static_cast<uint64_t>(declared) > kMaxAnswerBytes) {
          sink->error = "the answer declares " + std::to_string(declared) +
                        " bytes, more than the " + std::to_string(kMaxAnswerBytes) +
                        " an answer may hold";
          return 0;
        }
        if (!sink->body->reserve(static_cast<size_t>(declared))) {
          sink->error = kOutOfMemory;
          return 0;
        }
      }
    }
    if (n > kMaxAnswerBytes - sink->body->size()) {
      sink->error = "the answer holds more than the " + std::to_string(kMaxAnswerBytes) +
                    " bytes an answer may hold";
      return 0;
    }
    if (!sink->body->append(data, n)) {
      sink->error = kOutOfMemory;
      return 0;
    }
  } catch (const std::bad_alloc&) {
    sink->error = kOutOfMemory;
    return 0;
  }
  return n;
}

// Gives libcurl a BodySource's pieces as it asks for room to fill.
struct BodyFeed {
  BodySource* source;
  std::string* error;
  std::string piece;
  size_t offset = 0;

  void rewind() {
    if (source) source->rewind();
    piece.clear();
    offset = 0;
  }
};

size_t feed(char* buffer, size_t size, size_t count, void* target) {
  auto* f = static_cast<BodyFeed*>(target);
  const size_t room = size * count;
  size_t filled = 0;
  // No exception may cross libcurl's C frames: a failed allocation stops the transfer.
  try {
    // Pieces may be small: the room is filled, so that each send carries a full buffer.
    while (filled < room) {
      if (f->offset == f->piece.size()) {
        f->piece.clear();
        f->offset = 0;
        if (!f->source->next(f->piece)) break;
        continue;
      }
      size_t n = std::min(room - filled, f->piece.size() - f->offset);
      std::copy_n(f->piece.data() + f->offset, n, buffer + filled);
      f->offset += n;
      filled += n;
    }
  } catch (const std::bad_alloc&) {
    *f->error = "out of memory while writing the request";
    return CURL_READFUNC_ABORT;
  }
  return filled;
}

// A request sent again on a fresh connection starts its body from the first byte.
int rewind_feed(void* target, curl_off_t offset, int origin) {
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  static_cast<BodyFeed*>(target)->rewind();
  return CURL_SEEKFUNC_OK;
}

bool header_is(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         strncasecmp(line.data(), name.data(), name.size()) == 0;
}

// Refuses an answer whose transfer coding is more than "chunked": libcurl
// would expand a compressed one nobody asked for without bound.
size_t check_header(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<BodySink*>(target);
  size_t n = size * count;
  std::string_view line(data, n);
  if (!header_is(line, "transfer-encoding")) return n;
  std::string codings;
  for (char c : line.substr(sizeof("transfer-encoding"))) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    codings.push_back(ascii_lower(c));
  }
  if (codings.empty() || codings == "chunked" || codings == "identity") return n;
  sink->error = "the answer uses the transfer coding \"" + codings + "\", which was not asked for";
  return 0;
}

void fail(HttpResponse& response, CURLcode code, std::string error) {
  response.outcome = code == CURLE_URL_MALFORMAT ? HttpResponse::Outcome::BadUrl
                                                 : HttpResponse::Outcome::NoResponse;
  response.status = 0;
  response.body.clear();
  response.code = code;
  response.error = std::move(error);
}

long elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

// Where libcurl was built to find trusted CAs: the bundle file holding all of them,
// and the directory holding them one per file under their subject hash.
struct TrustStore {
  std::string bundle;
  std::string directory;
};

// Reads the built-in locations; only right after a reset do they show.
TrustStore built_in_trust(CURL* curl) {
  char* bundle = nullptr;
  char* directory = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle);
  curl_easy_getinfo(curl, CURLINFO_CAPATH, &directory);
  return {bundle != nullptr ? bundle : "", directory != nullptr ? directory : ""};
}

// The proxy variables libcurl may read for an http or https URL.
bool proxy_in_environment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// libcurl says which proxy variable it took only among its verbose texts:
// "Uses proxy env variable NAME == 'VALUE'". Only that line's name is kept; the
// same words name no_proxy, which is no proxy.
int note_proxy(CURL*, curl_infotype type, char* data, size_t size, void* target) {
  static constexpr std::string_view kPrefix = "Uses proxy env variable ";
  if (type != CURLINFO_TEXT) return 0;
  std::string_view text(data, size);
  if (text.substr(0, kPrefix.size()) != kPrefix) return 0;
  text.remove_prefix(kPrefix.size());
  text = text.substr(0, text.find(' '));
  if (text == "no_proxy" || text == "NO_PROXY") return 0;
  // No exception may cross libcurl's C frames.
  try {
    static_cast<std::string*>(target)->assign(text);
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

// A handshake comes before its request, so a verification failure on the first
// hop means nothing was sent to the server (a proxy's CONNECT is not a request to it).
bool nothing_sent(CURL* curl) {
  long hops = 0;
  return curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &hops) == CURLE_OK && hops == 0;
}

// What the callbacks of one attempt write into, alive until its transfer ends. It
// points into itself and at the response, so it is never copied or moved.
struct Attempt {
  Attempt(CURL* curl, const HttpRequest& request, HttpResponse& response)
      : sink{curl, &response.body, "", false}, body_feed{request.source, &sink.error, "", 0} {}
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  BodySink sink;
  BodyFeed body_feed;
  HeaderList headers;
  char error_buffer[CURL_ERROR_SIZE] = "";
  std::string proxy_variable;
};

// Sets the handle's options for one attempt at the request; -1 when its header list
// could not be made.
int configure(CURL* curl, const HttpRequest& request, const std::string& url,
              const HttpLimits& limits, long budget_ms, Attempt& attempt) {
  for (const std::string& h : request.headers) {
    if (!append_header(attempt.headers, h.c_str())) return -1;
  }
  // No "Expect: 100-continue" round trip before a body.
  if (!append_header(attempt.headers, "Expect:")) return -1;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, attempt.error_buffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION,
                   request.redirects == HttpRequest::Redirects::Follow ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, budget_ms > 0 ? budget_ms : 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, attempt.headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &attempt.sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, check_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &attempt.sink);
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // IDs are percent-encoded into their segments; "." or ".." must not be resolved away either.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // A large answer is read in fewer, larger pieces: fewer calls into the system and to the sink.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 128L * 1024);
  if (proxy_in_environment()) {
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, note_proxy);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &attempt.proxy_variable);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  }
  if (request.method != "GET" && request.source != nullptr) {
    attempt.body_feed.rewind();
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, feed);
    curl_easy_setopt(curl, CURLOPT_READDATA, &attempt.body_feed);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, rewind_feed);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &attempt.body_feed);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.source->size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  return 0;
}

// Fills in the response to url from the attempt's code and what libcurl and the
// callbacks saw: its outcome, status, cause, proxy and whether it came from elsewhere.
void classify(CURL* curl, const std::string& url, CURLcode code, const Attempt& attempt,
              HttpResponse& response) {
  if (!attempt.proxy_variable.empty()) {
    const char* value = std::getenv(attempt.proxy_variable.c_str());
    response.proxy_variable = attempt.proxy_variable;
    response.proxy = proxy_for_message(value != nullptr ? value : "");
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  long redirects = 0;
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  response.other_origin = redirects > 0 && effective != nullptr && !same_origin(url, effective);
  response.code = code;
  if (code != CURLE_OK && !attempt.sink.error.empty()) {
    // The client itself stopped reading: its reason, not libcurl's "write error".
    response.error = attempt.sink.error;
  } else if (code != CURLE_OK) {
    std::string text =
        attempt.error_buffer[0] != '\0' ? attempt.error_buffer : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    response.error = std::move(text);
  }
  if (code == CURLE_OK) {
    response.outcome = HttpResponse::Outcome::Complete;
  } else if (code == CURLE_URL_MALFORMAT) {
    response.outcome = HttpResponse::Outcome::BadUrl;
  } else if (response.status == 0 || (response.status >= 300 && response.status < 400) ||
             code == CURLE_TOO_MANY_REDIRECTS) {
    // A failure while following a redirect means the final answer never came.
    response.outcome = HttpResponse::Outcome::NoResponse;
  } else {
    response.outcome = HttpResponse::Outcome::BodyFailed;
  }
  if (response.outcome != HttpResponse::Outcome::Complete &&
      response.outcome != HttpResponse::Outcome::BodyFailed) {
    response.status = 0;
    response.body.clear();
  }
}

// Where libcurl was built to find trusted CAs, read once per process.
const TrustStore& trust_store(CURL* curl) {
  static const TrustStore trust = built_in_trust(curl);
  return trust;
}

// Sets up curl, just reset, for one attempt at url: the trust store as the run
// trusts it, then the request's options. by_directory tells whether the hashed
// directory alone was given; -1 when the header list could not be made.
int prepare(CURL* curl, const HttpRequest& request, const std::string& url,
            const HttpLimits& limits, long budget_ms, bool trust_bundle, Attempt& attempt,
            bool& by_directory) {
  const TrustStore& trust = trust_store(curl);
  // Parsing the whole bundle is most of an HTTPS run's start-up; the directory gives
  // just the CAs a chain needs, and the bundle is loaded only when that fails.
  by_directory = !trust_bundle && !trust.directory.empty() && !trust.bundle.empty();
  if (by_directory) curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  return configure(curl, request, url, limits, budget_ms, attempt);
}

// Whether two requests are the same read: one sent ahead stands for the other.
bool same_read(const HttpRequest& a, const HttpRequest& b) {
  return a.method == b.method && a.url == b.url && a.headers == b.headers &&
         a.redirects == b.redirects && a.source == nullptr && b.source == nullptr &&
         a.body == b.body;
}

// Over TLS, where ALPN may offer HTTP/2, a request waits to learn whether the
// connection multiplexes rather than opening another; plain HTTP is HTTP/1.1.
void wait_for_multiplexing(CURL* curl, const std::string& url) {
  const bool tls = url.size() >= 8 && strncasecmp(url.data(), "https://", 8) == 0;
  curl_easy_setopt(curl, CURLOPT_PIPEWAIT, tls ? 1L : 0L);
}

// The longest Retry-After a read sent ahead waits for; a longer one is its answer.
constexpr long kMostRetryAfterSeconds = 60;

}  // namespace

CurlHandle new_curl_handle() {
  global_init();
  return CurlHandle(curl_easy_init());
}

HttpClient::HttpClient(const HttpLimits& limits)
    : handle_(new_curl_handle()),
      limits_(limits),
      most_in_flight_(std::clamp<size_t>(limits.parallel, 1, kMaxParallel)) {
  if (most_in_flight_ < 2) return;
  multi_.reset(curl_multi_init());
  if (multi_ == nullptr) {
    most_in_flight_ = 1;
    return;
  }
  // HTTP/2 streams share the one connection where the server offers HTTP/2 over TLS; an
  // HTTP/1.1 server gets at most as many connections as requests in flight.
  curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS,
                    static_cast<long>(most_in_flight_));
  curl_multi_setopt(multi_.get(), CURLMOPT_MAX_CONCURRENT_STREAMS,
                    static_cast<long>(most_in_flight_));
}

HttpResponse HttpClient::perform(const HttpRequest& request) {
  if (std::optional<HttpResponse> answered = take_ahead(request)) return std::move(*answered);
  const auto start = std::chrono::steady_clock::now();
  const long total_ms = limits_.total_seconds * 1000;
  std::string url = request.url;
  // Redirects of a SameOrigin or SamePath request are followed here, one hop at a time, so
  // that each target is checked before the body goes out again.
  for (int hop = 0;; ++hop) {
    HttpResponse response = perform_once(request, url, total_ms - elapsed_ms(start));
    if (request.redirects == HttpRequest::Redirects::Follow ||
        response.outcome != HttpResponse::Outcome::Complete || response.status < 300 ||
        response.status >= 400) {
      return response;
    }
    char* location = nullptr;
    curl_easy_getinfo(handle_.get(), CURLINFO_REDIRECT_URL, &location);
    // A 3xx without a usable Location is an answer like any other status.
    if (location == nullptr) return response;
    std::string target = location;
    long status = response.status;
    bool allowed =
        (status == 307 || status == 308) && same_origin(url, target) &&
        (request.redirects != HttpRequest::Redirects::SamePath || same_path(url, target));
    if (!allowed) {
      response.refused_redirect = url_for_message(target);
      fail(response, CURLE_OK,
           "redirect with status " + std::to_string(status) + " to " + response.refused_redirect +
               " refused");
      response.redirect_status = status;
      return response;
    }
    if (hop == 10 || elapsed_ms(start) >= total_ms) {
      fail(response, hop == 10 ? CURLE_TOO_MANY_REDIRECTS : CURLE_OPERATION_TIMEDOUT,
           hop == 10 ? "Maximum (10) redirects followed"
                     : "Operation timed out after " + std::to_string(total_ms) + " milliseconds");
      return response;
    }
    url = std::move(target);
  }
}

// A read sent ahead: queued, in flight, or answered and waiting for its turn.
struct HttpClient::Ahead {
  enum class State { Queued, InFlight, Answered };

  Ahead(HttpRequest read, size_t work) : request(std::move(read)), tag(work) {}

  HttpRequest request;
  size_t tag;
  State state = State::Queued;
  HttpResponse response;
  CurlHandle handle;
  std::unique_ptr<Attempt> attempt;
  bool by_directory = false;
  // Whether a 429 or 503 already sent it once more.
  bool retried = false;
  std::chrono::steady_clock::time_point not_before{};
};

HttpClient::~HttpClient() {
  for (const auto& ahead : ahead_) {
    if (ahead->state == Ahead::State::InFlight) {
      curl_multi_remove_handle(multi_.get(), ahead->handle.get());
    }
  }
  ahead_.clear();
  spare_.clear();
  multi_.reset();
}

size_t HttpClient::in_flight() const {
  size_t n = 0;
  for (const auto& ahead : ahead_) {
    if (ahead->state == Ahead::State::InFlight) ++n;
  }
  return n;
}

void HttpClient::send_ahead(HttpRequest request, size_t tag) {
  if (multi_ == nullptr) return;
  ahead_.push_back(std::make_unique<Ahead>(std::move(request), tag));
}

void HttpClient::drop_ahead(size_t below_tag) {
  auto below = [below_tag](const std::unique_ptr<Ahead>& ahead) { return ahead->tag < below_tag; };
  // Those in flight end first, so that the server is left with none of them.
  auto flying = [&below](const std::unique_ptr<Ahead>& ahead) {
    return below(ahead) && ahead->state == Ahead::State::InFlight;
  };
  while (std::any_of(ahead_.begin(), ahead_.end(), flying)) step(nullptr, nullptr, nullptr);
  ahead_.erase(std::remove_if(ahead_.begin(), ahead_.end(), below), ahead_.end());
}

void HttpClient::fill(size_t busy) {
  const auto now = std::chrono::steady_clock::now();
  size_t flying = in_flight() + busy;
  for (auto& entry : ahead_) {
    if (flying >= most_in_flight_) return;
    Ahead& ahead = *entry;
    if (ahead.state != Ahead::State::Queued || ahead.not_before > now) continue;
    if (spare_.empty()) {
      ahead.handle = new_curl_handle();
    } else {
      ahead.handle = std::move(spare_.back());
      spare_.pop_back();
    }
    ahead.response = HttpResponse{};
    ahead.state = Ahead::State::Answered;
    CURL* curl = ahead.handle.get();
    if (curl == nullptr) {
      fail(ahead.response, CURLE_FAILED_INIT, "the HTTP client could not be started");
      continue;
    }
    curl_easy_reset(curl);
    ahead.attempt = std::make_unique<Attempt>(curl, ahead.request, ahead.response);
    if (prepare(curl, ahead.request, ahead.request.url, limits_, limits_.total_seconds * 1000,
                trust_bundle_, *ahead.attempt, ahead.by_directory) != 0) {
      fail(ahead.response, CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
      continue;
    }
    wait_for_multiplexing(curl, ahead.request.url);
    curl_easy_setopt(curl, CURLOPT_PRIVATE, &ahead);
    if (curl_multi_add_handle(multi_.get(), curl) != CURLM_OK) {
      fail(ahead.response, CURLE_FAILED_INIT, "the request could not be put in flight");
      continue;
    }
    ahead.state = Ahead::State::InFlight;
    ++flying;
  }
}

void HttpClient::finish(Ahead& ahead, CURLcode code) {
  CURL* curl = ahead.handle.get();
  curl_multi_remove_handle(multi_.get(), curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  classify(curl, ahead.request.url, code, *ahead.attempt, ahead.response);
  // The read is sent again at its turn, which then loads the bundle file.
  if (code == CURLE_PEER_FAILED_VERIFICATION && ahead.by_directory) trust_bundle_ = true;
  curl_off_t retry_after = 0;
  curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retry_after);
  ahead.attempt.reset();
  spare_.push_back(std::move(ahead.handle));
  ahead.state = Ahead::State::Answered;
  const long status = ahead.response.status;
  if (ahead.response.outcome != HttpResponse::Outcome::Complete || (status != 429 && status != 503))
    return;
  // The server asks for fewer requests: it gets them for the rest of the run.
  most_in_flight_ = std::max<size_t>(1, most_in_flight_ / 2);
  if (ahead.retried || retry_after > kMostRetryAfterSeconds) return;
  ahead.retried = true;
  ahead.state = Ahead::State::Queued;
  ahead.not_before = std::chrono::steady_clock::now() + std::chrono::seconds(retry_after);
}

void HttpClient::step(CURL* mine, CURLcode* code, bool* done) {
  int running = 0;
  curl_multi_perform(multi_.get(), &running);
  int left = 0;
  bool ended = false;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    ended = true;
    if (message->easy_handle == mine) {
      *code = message->data.result;
      *done = true;
      continue;
    }
    void* owner = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
    if (owner != nullptr) finish(*static_cast<Ahead*>(owner), message->data.result);
  }
  // A transfer that ended may be the one waited for, or leave room for the next.
  if (ended) return;
  // A read waiting out its Retry-After wakes the loop when its time comes.
  int wait_ms = 100;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& ahead : ahead_) {
    if (ahead->state != Ahead::State::Queued || ahead->not_before <= now) continue;
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ahead->not_before - now).count();
    wait_ms = std::min<int>(wait_ms, static_cast<int>(ms) + 1);
  }
  curl_multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr);
}

std::optional<HttpResponse> HttpClient::take_ahead(const HttpRequest& request) {
  if (multi_ == nullptr || request.method != "GET") return std::nullopt;
  auto it = ahead_.begin();
  for (; it != ahead_.end(); ++it) {
    if (same_read((*it)->request, request)) break;
  }
  if (it == ahead_.end()) {
    // Reads of this URL sent ahead under another token are not this request's answer.
    for (auto stale = ahead_.begin(); stale != ahead_.end();) {
      if ((*stale)->request.url != request.url || (*stale)->state == Ahead::State::InFlight) {
        ++stale;
        continue;
      }
      stale = ahead_.erase(stale);
    }
    return std::nullopt;
  }
  Ahead& ahead = **it;
  while (ahead.state != Ahead::State::Answered) {
    fill(0);
    step(nullptr, nullptr, nullptr);
  }
  std::optional<HttpResponse> answered;
  // A read that got no whole answer, its connection reset perhaps, is sent again at its turn.
  if (ahead.response.outcome == HttpResponse::Outcome::Complete) {
    answered = std::move(ahead.response);
  }
  ahead_.erase(it);
  return answered;
}

CURLcode HttpClient::run(CURL* curl, const std::string& url, bool alone) {
  if (multi_ == nullptr) return curl_easy_perform(curl);
  // The login, its renewal, its logout and every change go alone: the reads in flight end first.
  while (alone && in_flight() > 0) step(nullptr, nullptr, nullptr);
  wait_for_multiplexing(curl, url);
  curl_easy_setopt(curl, CURLOPT_PRIVATE, nullptr);
  if (curl_multi_add_handle(multi_.get(), curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode code = CURLE_OK;
  bool done = false;
  while (!done) {
    if (!alone) fill(1);
    step(curl, &code, &done);
  }
  curl_multi_remove_handle(multi_.get(), curl);
  return code;
}

HttpResponse HttpClient::perform_once(const HttpRequest& request, const std::string& url,
                                      long budget_ms) {
  HttpResponse response;
  CURL* curl = handle_.get();
  if (curl == nullptr) {
    fail(response, CURLE_FAILED_INIT, "the HTTP client could not be started");
    return response;
  }
  ParsedUrl parsed;
  if (CURLUcode bad = parse_url(url, parsed); bad != CURLUE_OK) {
    fail(response, CURLE_URL_MALFORMAT,
         std::string("the request URL cannot be formed (") + curl_url_strerror(bad) + ")");
    return response;
  }
  // Resetting keeps the handle's live connections, so the next request reuses them.
  curl_easy_reset(curl);
  Attempt attempt(curl, request, response);
  bool by_directory = false;
  if (prepare(curl, request, url, limits_, budget_ms, trust_bundle_, attempt, by_directory) != 0) {
    fail(response, CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    return response;
  }

  const bool alone = request.method != "GET";
  CURLcode code = run(curl, url, alone);
  if (code == CURLE_PEER_FAILED_VERIFICATION && by_directory && nothing_sent(curl)) {
    // A CA found only in the bundle file is still trusted; the handshake failed, so
    // the request was never sent and trying once more repeats nothing.
    trust_bundle_ = true;
    curl_easy_setopt(curl, CURLOPT_CAINFO, trust_store(curl).bundle.c_str());
    attempt.body_feed.rewind();
    code = run(curl, url, alone);
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  classify(curl, url, code, attempt, response);
  return response;
}

}  // namespace tavrin
