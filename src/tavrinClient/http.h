#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrin {

// Owns one CURL easy handle; copies are deleted, a move leaves the source empty.
class CurlHandle {
 public:
  CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CurlHandle(CurlHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  CurlHandle& operator=(CurlHandle&& other) noexcept {
    if (this != &other) {
      if (handle_) curl_easy_cleanup(handle_);
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  ~CurlHandle() {
    if (handle_) curl_easy_cleanup(handle_);
  }
  CURL* get() const { return handle_; }

 private:
  CURL* handle_;
};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  std::string body;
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
  std::string body;
};

// The HTTP client of one run: one handle, so every request reuses the same
// connection. Redirects are followed (at most 10, http and https only; libcurl
// keeps the Authorization header from other hosts), proxies come from the usual
// environment variables, certificates and host names are checked against the
// system's trust store (its hashed directory first, the bundle file when a
// certificate is not found there), and there is no time limit.
class HttpClient {
 public:
  HttpClient();
  HttpResponse perform(const HttpRequest& request);

 private:
  CurlHandle handle_;
  // Set once a handshake failed with the hashed directory: from then on the bundle file is loaded too.
  bool trust_bundle_ = false;
};

}  // namespace tavrin
