#include "http.h"

namespace tavrin {

namespace {

// libcurl is set up once per process, before the first handle.
void global_init() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// curl_slist_append gives back the list's head, which the holder may already own.
bool append_header(HeaderList& list, const char* header) {
  curl_slist* head = curl_slist_append(list.get(), header);
  if (head == nullptr) return false;
  if (head != list.get()) list.reset(head);
  return true;
}

size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// libcurl refuses URLs with control characters or spaces; report them before sending.
bool url_is_formable(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  return curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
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

// Nothing of the request left the machine during the last transfer.
bool nothing_sent(CURL* curl) {
  long sent = 0;
  return curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent == 0;
}

}  // namespace

CurlHandle::CurlHandle() {
  global_init();
  handle_ = curl_easy_init();
}

HttpClient::HttpClient() = default;

HttpResponse HttpClient::perform(const HttpRequest& request) {
  HttpResponse response;
  CURL* curl = handle_.get();
  if (curl == nullptr) return response;
  if (!url_is_formable(request.url)) {
    response.outcome = HttpResponse::Outcome::BadUrl;
    return response;
  }
  // Resetting keeps the handle's live connections, so the next request reuses them.
  curl_easy_reset(curl);
  static const TrustStore trust = built_in_trust(curl);
  // Parsing the whole bundle is most of an HTTPS run's start-up; the directory gives
  // just the CAs a chain needs, and the bundle is loaded only when that fails.
  bool by_directory = !trust_bundle_ && !trust.directory.empty() && !trust.bundle.empty();
  if (by_directory) curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  HeaderList headers;
  for (const std::string& h : request.headers) {
    if (!append_header(headers, h.c_str())) return response;
  }
  // No "Expect: 100-continue" round trip before a body.
  if (!append_header(headers, "Expect:")) return response;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_PEER_FAILED_VERIFICATION && by_directory && nothing_sent(curl)) {
    // A CA found only in the bundle file is still trusted; the handshake failed, so
    // the request was never sent and trying once more repeats nothing.
    trust_bundle_ = true;
    curl_easy_setopt(curl, CURLOPT_CAINFO, trust.bundle.c_str());
    code = curl_easy_perform(curl);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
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
  return response;
}

}  // namespace tavrin
