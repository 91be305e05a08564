#pragma once

#include <curl/curl.h>

#include <map>
#include <string>
#include <string_view>

#include "c_handles.h"

namespace tavrin {

// Percent-encodes a text for a query value or a form field: letters, digits
// and "-_.~" stay, a space becomes "+", every other byte becomes %XX.
std::string query_escape(std::string_view text);
// The same, appended to out.
void append_query_escaped(std::string_view text, std::string& out);

// Percent-encodes a text for one path segment, so that an ID chosen by the
// server cannot reach another path: letters, digits and "-_.~" stay.
std::string path_escape(std::string_view text);

// Encodes form fields with keys in byte order, as "k=v" pairs joined by "&",
// in one buffer that never grows (the fields may hold a password).
std::string form_encode(const std::map<std::string, std::string>& fields);

// Appends path to the path of endpoint (an absolute URL, or a path beginning
// with "/"), less one trailing "/", keeping scheme, user information, host,
// port and query. -1 when the endpoint does not parse.
int append_url_path(const std::string& endpoint, const std::string& path, std::string& url);

// Parses url, of any scheme, into parsed with libcurl and the flags: a URL libcurl
// refuses (control characters, spaces) is reported before anything is sent.
CURLUcode parse_url(const std::string& url, ParsedUrl& parsed, unsigned int flags = 0);

// A proxy setting without its user information, to quote in a message:
// "http://user:secret@proxy:3128" gives "http://proxy:3128".
std::string proxy_for_message(std::string_view proxy);

// The URL without its user information, to quote in a message.
std::string url_for_message(const std::string& url);

// True when both URLs have the same scheme, host and port (default ports filled in).
bool same_origin(const std::string& a, const std::string& b);

// True when both URLs have the same path, byte for byte as sent (dot segments kept).
bool same_path(const std::string& a, const std::string& b);

}  // namespace tavrin
