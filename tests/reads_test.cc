/*
 * Tests the builders of admin REST URLs. The realm and the user id are percent-encoded, so each
 * stays a single path segment. Trailing slashes of the endpoint are dropped while any base path
 * before them is kept. In the user search, the name is form-encoded into the query next to the
 * fixed exact and enabled parameters.
 */
#include "tavrinClient/reads.h"

#include "test_helpers.h"

namespace tavrin {
namespace {

TEST(RealmUrl, TheRealmIsOnePathSegment) {
  EXPECT_EQ(realm_url("http://h:1", "staff"), "http://h:1/admin/realms/staff");
  // A trailing "/" of the endpoint would make an empty segment before "admin".
  for (const char* endpoint : {"http://h:1/", "http://h:1//"}) {
    EXPECT_EQ(realm_url(endpoint, "staff"), "http://h:1/admin/realms/staff") << endpoint;
  }
  EXPECT_EQ(realm_url("http://h:1/kc/", "staff"), "http://h:1/kc/admin/realms/staff");
  // "/", "?", "#" and the space are encoded, so "../master" stays inside the realm's own segment.
  EXPECT_EQ(realm_url("http://h:1", "../master/users?x#y z"),
            "http://h:1/admin/realms/..%2Fmaster%2Fusers%3Fx%23y%20z");
}

TEST(UserUrl, TheIdIsOnePathSegmentOfTheSessionsRealm) {
  ClientArgs args;
  args.endpoint = "http://h:1/kc/";
  args.realm = "a b";
  // user_url takes the endpoint and realm from the session's arguments, and the realm "a b"
  // becomes "a%20b".
  Session session(HttpLimits{}, args);
  EXPECT_EQ(user_url(session, "6f1c-22"), "http://h:1/kc/admin/realms/a%20b/users/6f1c-22");
  EXPECT_EQ(user_url(session, "../1?x#y"), "http://h:1/kc/admin/realms/a%20b/users/..%2F1%3Fx%23y");
}

TEST(UserSearchUrl, EndpointAsConfiguredAndNameEncoded) {
  EXPECT_EQ(user_search_url("http://h:1", "demo", "alice"),
            "http://h:1/admin/realms/demo/users/?username=alice&exact=true&enabled=true");
  // The name's "&", "=" and "#" are encoded and its space becomes "+", so the name cannot add or
  // replace a query parameter such as exact=true.
  EXPECT_EQ(user_search_url("http://h:1/kc/", "demo", "a&exact=false#x y"),
            "http://h:1/kc/admin/realms/demo/users/"
            "?username=a%26exact%3Dfalse%23x+y&exact=true&enabled=true");
}

}  // namespace
}  // namespace tavrin
