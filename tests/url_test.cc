/*
 * Tests the URL helpers. query_escape keeps unreserved bytes, turns a space into "+" and
 * percent-encodes every other byte in upper-case hex. form_encode joins pairs sorted by key.
 * append_url_path inserts a path after the endpoint's own path and keeps its query. same_origin
 * and same_path compare URLs with default ports filled in. The two message helpers strip
 * credentials before a URL or proxy is shown.
 */
#include "tavrinClient/url.h"

#include "test_helpers.h"

namespace tavrin {
namespace {

TEST(QueryEscape, KeepsUnreservedAndEncodesTheRest) {
  EXPECT_EQ(query_escape("Az09-_.~"), "Az09-_.~");
  // "+" itself is escaped as %2B, so the "+" that stands for a space stays unambiguous; "%"
  // becomes %25.
  EXPECT_EQ(query_escape("a b&c=d+e#f/g?h%"), "a+b%26c%3Dd%2Be%23f%2Fg%3Fh%25");
  // Each byte of a multi-byte UTF-8 character is escaped on its own.
  EXPECT_EQ(query_escape("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(query_escape(""), "");
}

TEST(FormEncode, KeysInByteOrder) {
  // Byte order puts client_id before grant_type, password and username, whatever order the pairs
  // are given in.
  EXPECT_EQ(form_encode({{"username", "a b"},
                         {"client_id", "admin-cli"},
                         {"password", "&=+"},
                         {"grant_type", "password"}}),
            "client_id=admin-cli&grant_type=password&password=%26%3D%2B&username=a+b");
}

TEST(AppendUrlPath, KeepsTheEndpointsPath) {
  const std::string token = "/realms/master/protocol/openid-connect/token";
  struct Case {
    std::string endpoint, url;
  };
  // A trailing slash on the endpoint is not doubled. User info and port stay, the fragment is
  // dropped, and any query moves after the appended path; a bare path without scheme or host is
  // accepted too.
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080" + token},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080" + token},
      {"https://id.example.org/auth", "https://id.example.org/auth" + token},
      {"https://id.example.org/auth/", "https://id.example.org/auth" + token},
      {"http://user:pw@h:1/sub/path?x=1#f", "http://user:pw@h:1/sub/path" + token + "?x=1"},
      {"/just/a/path?q=2", "/just/a/path" + token + "?q=2"},
  };
  for (const Case& c : cases) {
    std::string url;
    EXPECT_EQ(append_url_path(c.endpoint, token, url), 0) << c.endpoint;
    EXPECT_EQ(url, c.url);
  }
  // An empty endpoint, one that does not parse, and a host containing a space are each refused
  // with -1.
  for (const std::string bad : {"", "::nothing", "http://exa mple.org"}) {
    std::string url;
    EXPECT_EQ(append_url_path(bad, token, url), -1) << bad;
  }
}

TEST(Origins, SchemeHostAndPortWithDefaults) {
  // The host is compared without regard to case, and a missing port means 443 for https and 80 for
  // http; the path and query play no part.
  EXPECT_TRUE(same_origin("https://h/a", "https://H:443/b?c"));
  EXPECT_TRUE(same_origin("http://h:80/a", "http://h/z"));
  EXPECT_FALSE(same_origin("https://h/a", "http://h/a"));
  EXPECT_FALSE(same_origin("http://h:1/a", "http://h:2/a"));
  EXPECT_FALSE(same_origin("http://h/a", "http://other/a"));
  EXPECT_FALSE(same_origin("http://h/a", "not a url"));
  EXPECT_TRUE(same_path("http://h/admin/users/1", "http://h:80/admin/users/1?x"));
  EXPECT_FALSE(same_path("http://h/admin/users/1", "http://h/admin/users/2"));
  // Dot segments are not resolved, so "2/../1" does not count as the same path as "1".
  EXPECT_FALSE(same_path("http://h/admin/users/1", "http://h/admin/users/2/../1"));
  EXPECT_EQ(url_for_message("https://user:pw@h:8/p?q=1"), "https://h:8/p?q=1");
  // Credentials are cut up to the last "@", so a password containing "@" is removed whole; a proxy
  // given without a scheme is stripped the same way, and its trailing slash stays.
  EXPECT_EQ(proxy_for_message("http://user:p@ss@proxy:3128"), "http://proxy:3128");
  EXPECT_EQ(proxy_for_message("user:pw@proxy:3128/"), "proxy:3128/");
  EXPECT_EQ(proxy_for_message("http://proxy:3128"), "http://proxy:3128");
}

}  // namespace
}  // namespace tavrin
