/*
 * Finds which certificate authority signed the top of the chain a TLS server presents by opening
 * an HTTPS connection that only completes the handshake and sends no request. Certificate checks
 * are turned off so that the handshake still ends, and certificate details are kept, even when
 * verification would fail. The issuer is read from the last certificate libcurl reports. The
 * function returns 0 with issuer set, or -1 with err set.
 */
#include "issuer.h"

#include <curl/curl.h>

#include <string_view>

namespace tavrin {

int presented_issuer(const std::string& url, const HttpLimits& limits, std::string& issuer,
                     std::string& err) {
  static constexpr std::string_view kIssuer = "Issuer:";
  CurlHandle probe = new_curl_handle();
  CURL* curl = probe.get();
  if (curl == nullptr) {
    err = "the HTTP client could not be started";
    return -1;
  }
  // libcurl writes its detailed message here on failure. An empty first byte means it wrote
  // nothing.
  char error_buffer[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Only the handshake: the certificates are looked at, nothing is sent.
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  // With verification on, a chain from an unknown authority would fail the perform, and no
  // certificate information could be read.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_CERTINFO, 1L);
  // Keeps libcurl from using signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
  // Only a connection is made, so the whole transfer is held to the same bound as the connect.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.connect_seconds);
  CURLcode code = curl_easy_perform(curl);
  curl_certinfo* info = nullptr;
  if (code != CURLE_OK) {
    err = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return -1;
  }
  if (curl_easy_getinfo(curl, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr ||
      info->num_of_certs <= 0) {
    err = "the server presented no certificate";
    return -1;
  }
  // The last certificate of the presented chain is the one whose issuer names the authority above
  // it. libcurl gives each certificate as "Name:value" text lines.
  for (curl_slist* field = info->certinfo[info->num_of_certs - 1]; field != nullptr;
       field = field->next) {
    std::string_view text = field->data;
    if (text.substr(0, kIssuer.size()) != kIssuer) continue;
    text.remove_prefix(kIssuer.size());
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    issuer = text;
    return 0;
  }
  err = "the server's certificate names no issuer";
  return -1;
}

}  // namespace tavrin
