#include "url.h"

#include <curl/curl.h>
#include <strings.h>

#include "c_handles.h"

namespace tavrin {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// A scheme and a colon, then no control character or space; an authority
// after "//" has a closed bracketed host, if any, and a port of digits only.
bool absolute_url_shape(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool digit = c >= '0' && c <= '9';
    if (!alpha && (i == 0 || (!digit && c != '+' && c != '-' && c != '.'))) return false;
  }
  for (char byte : text) {
    unsigned char c = static_cast<unsigned char>(byte);
    if (c <= 0x20 || c == 0x7F) return false;
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return true;
  std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    port = after.empty() ? after : after.substr(1);
  } else if (size_t c = host.rfind(':'); c != std::string_view::npos) {
    port = host.substr(c + 1);
  }
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string url_part(const ParsedUrl& url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url.get(), part, &text, flags) != CURLUE_OK) return "";
  CurlString owned(text);
  return owned.get();
}

}  // namespace

void append_query_escaped(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char byte : text) {
    unsigned char c = static_cast<unsigned char>(byte);
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::string query_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_query_escaped(text, out);
  return out;
}

std::string path_escape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char byte : text) {
    unsigned char c = static_cast<unsigned char>(byte);
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string form_encode(const std::map<std::string, std::string>& fields) {
  // Reserved for the worst case, so that no partial copy of a secret value is
  // left behind in a buffer given up while growing.
  size_t most = 0;
  for (const auto& [key, value] : fields) most += 3 * (key.size() + value.size()) + 2;
  std::string out;
  out.reserve(most);
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out.push_back('&');
    append_query_escaped(key, out);
    out.push_back('=');
    append_query_escaped(value, out);
  }
  return out;
}

int append_url_path(const std::string& endpoint, const std::string& path, std::string& url) {
  if (endpoint.empty()) return -1;
  auto joined = [&path](std::string base) {
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
  };
  if (endpoint[0] == '/') {
    // A bare path keeps its query; the request then has no host to go to.
    size_t query = endpoint.find('?');
    url = joined(endpoint.substr(0, query)) +
          (query == std::string::npos ? "" : endpoint.substr(query));
    return 0;
  }
  ParsedUrl parsed(curl_url());
  if (!parsed) return -1;
  if (curl_url_set(parsed.get(), CURLUPART_URL, endpoint.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    // An absolute URL that libcurl will not serve (a port out of range, a scheme
    // without "//") still parses: the request is formed and fails when sent.
    if (!absolute_url_shape(endpoint)) return -1;
    url = joined(endpoint);
    return 0;
  }
  char* old_path = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PATH, &old_path, 0) != CURLUE_OK) return -1;
  std::string base = CurlString(old_path).get();
  if (curl_url_set(parsed.get(), CURLUPART_PATH, joined(base).c_str(), 0) != CURLUE_OK) return -1;
  curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return -1;
  CurlString owned(text);
  url = owned.get();
  return 0;
}

CURLUcode parse_url(const std::string& url, ParsedUrl& parsed, unsigned int flags) {
  parsed.reset(curl_url());
  if (!parsed) return CURLUE_OUT_OF_MEMORY;
  return curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | flags);
}

std::string proxy_for_message(std::string_view proxy) {
  size_t scheme = proxy.find("://");
  size_t host = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = proxy.find_first_of("/?#", host);
  std::string_view authority = proxy.substr(host, end == std::string_view::npos ? end : end - host);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(proxy);
  return std::string(proxy.substr(0, host)) + std::string(proxy.substr(host + at + 1));
}

std::string url_for_message(const std::string& url) {
  ParsedUrl parsed;
  if (parse_url(url, parsed) != CURLUE_OK) return "a URL that does not parse";
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
  return url_part(parsed, CURLUPART_URL);
}

bool same_origin(const std::string& a, const std::string& b) {
  ParsedUrl pa, pb;
  if (parse_url(a, pa) != CURLUE_OK || parse_url(b, pb) != CURLUE_OK) return false;
  std::string ha = url_part(pa, CURLUPART_HOST), hb = url_part(pb, CURLUPART_HOST);
  std::string sa = url_part(pa, CURLUPART_SCHEME), sb = url_part(pb, CURLUPART_SCHEME);
  return !ha.empty() && strcasecmp(ha.c_str(), hb.c_str()) == 0 &&
         strcasecmp(sa.c_str(), sb.c_str()) == 0 &&
         url_part(pa, CURLUPART_PORT, CURLU_DEFAULT_PORT) ==
             url_part(pb, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

bool same_path(const std::string& a, const std::string& b) {
  ParsedUrl pa, pb;
  // As sent: dot segments are not resolved away.
  if (parse_url(a, pa, CURLU_PATH_AS_IS) != CURLUE_OK ||
      parse_url(b, pb, CURLU_PATH_AS_IS) != CURLUE_OK) {
    return false;
  }
  return url_part(pa, CURLUPART_PATH) == url_part(pb, CURLUPART_PATH);
}

}  // namespace tavrin
