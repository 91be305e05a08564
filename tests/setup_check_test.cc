#include "tavrin-seal/setup_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "fernet.h"
#include "tavrin-seal/run.h"
#include "test_helpers.h"

namespace tavrin::seal {
namespace {

using Outcome = HttpResponse::Outcome;

const char* const kConf = "/etc/tavrin/tavrin-client.conf";

Target target(const std::string& endpoint = "https://id.example.org", size_t endpoint_line = 1,
              const std::string& realm = "staff", size_t realm_line = 2) {
  Target t;
  t.conf_path = kConf;
  t.args.endpoint = endpoint;
  t.args.realm = realm;
  t.config_realm = realm;
  t.sources = {endpoint_line, realm_line};
  return t;
}

using testing::answer;

Read read(long status, const char* body, std::string cause = "") {
  Read r;
  r.status = status;
  r.cause = std::move(cause);
  if (r.cause.empty()) r.body = Json::parse(body);
  return r;
}

TEST(FindingLine, OkProblemAndFix) {
  EXPECT_EQ(finding_line({true, "realm staff", ""}), "ok: realm staff");
  EXPECT_EQ(finding_line({false, "no endpoint", "add one"}), "problem: no endpoint (fix: add one)");
  EXPECT_EQ(finding_line({false, "./k is readable, run: chmod 600 ./k", ""}),
            "problem: ./k is readable, run: chmod 600 ./k");
}

TEST(ConfigFindings, EndpointAndRealmWithTheirLines) {
  const std::string at = std::string(" (line 1 of ") + kConf + ")";
  struct Case {
    const char* name;
    Target target;
    std::string endpoint, realm;
  };
  Target option = target();
  option.realm_option = option.args.realm = "other";
  Target same = target();
  same.realm_option = "staff";
  const Case cases[] = {
      {"both from lines", target(), "ok: endpoint https://id.example.org" + at,
       std::string("ok: realm staff (line 2 of ") + kConf + ")"},
      {"default realm", target("http://h:8080/auth/", 3, "master", 0),
       std::string("ok: endpoint http://h:8080/auth/ (line 3 of ") + kConf + ")",
       std::string("ok: realm master (the default: no line of ") + kConf + " sets one)"},
      {"user information hidden", target("https://me:secret@id.example.org"),
       "ok: endpoint https://id.example.org" + at, ""},
      {"-realm", option, "", "ok: realm other (from -realm; without it the tools use staff)"},
      {"-realm as configured", same, "", "ok: realm staff (from -realm)"},
      {"no endpoint", target("", 0),
       std::string("problem: no endpoint: no line of ") + kConf + " sets one (fix: add a line " +
           "\"endpoint = https://HOST:PORT\" to " + kConf + ")",
       ""},
      {"no scheme", target("id.example.org:8443"),
       std::string("problem: the endpoint in line 1 of ") + kConf +
           " is not an http:// or https:// URL (fix: write it as https://HOST:PORT)",
       ""},
      {"another scheme", target("ftp://id.example.org"),
       std::string("problem: the endpoint in line 1 of ") + kConf +
           " is not an http:// or https:// URL (fix: write it as https://HOST:PORT)",
       ""},
  };
  for (const Case& c : cases) {
    if (!c.endpoint.empty()) {
      EXPECT_EQ(finding_line(endpoint_finding(c.target)), c.endpoint) << c.name;
    }
    if (!c.realm.empty()) {
      EXPECT_EQ(finding_line(realm_finding(c.target)), c.realm) << c.name;
    }
  }
}

const std::string kEndpoint = std::string("the endpoint in line 1 of ") + kConf;
const std::string kScheme =
    "check the scheme and port of " + kEndpoint +
    ": https:// goes with the server's TLS port, http:// with its plain one";
const std::string kTrust =
    ": put its certificate into /usr/local/share/ca-certificates/ as a .crt file and run "
    "update-ca-certificates";
const std::string kInvalidCredentials =
    R"({"error":"invalid_grant","error_description":"Invalid user credentials"})";

struct FixCase {
  const char* name;
  HttpResponse response;
  std::string issuer, fix;
};

// The fix -check names for each failed login of the user admin.
void expect_fixes(std::initializer_list<FixCase> cases) {
  for (const FixCase& c : cases) {
    EXPECT_EQ(login_fix(c.response, target(), "admin", c.issuer), c.fix) << c.name;
  }
}

// The server answered: what it said tells which setting of the server or the account to change.
TEST(LoginFix, FromTheServersAnswer) {
  expect_fixes({
      {"password refused from 26.6", answer(Outcome::Complete, 400, kInvalidCredentials), "",
       "seal the password again: tavrin-seal -user admin -force"},
      {"password refused before", answer(Outcome::Complete, 401, kInvalidCredentials), "",
       "seal the password again: tavrin-seal -user admin -force"},
      {"disabled account",
       answer(Outcome::Complete, 400,
              R"({"error":"invalid_grant","error_description":"Account disabled"})"),
       "", "enable the user admin in the master realm"},
      {"required actions",
       answer(Outcome::Complete, 400,
              R"({"error":"invalid_grant","error_description":"Account is not fully set up"})"),
       "", "complete or remove the required actions of admin in the master realm"},
      {"client refused",
       answer(Outcome::Complete, 401, R"({"error":"unauthorized_client","error_description":"x"})"),
       "", "enable the client admin-cli of the master realm with direct access grants"},
      {"no token endpoint", answer(Outcome::Complete, 404, R"({"error":"Unable to find"})"), "",
       "the server has no token endpoint there: correct the path of " + kEndpoint +
           " (a server published under a sub-path such as /auth needs it, others must not have "
           "it)"},
      {"trailing slashes",
       answer(
           Outcome::Complete, 400,
           R"({"error":"missingNormalization","error_description":"Request path not normalized"})"),
       "", "remove the trailing \"/\" from " + kEndpoint},
      {"server error", answer(Outcome::Complete, 503), "", "see the server's log"},
      {"another web server", answer(Outcome::Complete, 200, "<html>"), "",
       "the endpoint does not answer as the identity server: correct " + kEndpoint},
      {"an answer nothing more is known of", answer(Outcome::Complete, 403, R"({"error":"x"})"), "",
       "see the server's log"},
  });
}

// No answer came: the fix names the part of the endpoint, the proxy or the redirect to correct.
TEST(LoginFix, FromTheConnection) {
  expect_fixes({
      {"nothing listens", answer(Outcome::NoResponse, 0, "", CURLE_COULDNT_CONNECT), "",
       "start the server, or correct the host and port of " + kEndpoint},
      {"unknown host", answer(Outcome::NoResponse, 0, "", CURLE_COULDNT_RESOLVE_HOST), "",
       "correct the host name of " + kEndpoint},
      {"silence", answer(Outcome::NoResponse, 0, "", CURLE_OPERATION_TIMEDOUT), "",
       "check the host and port of " + kEndpoint + " and any firewall between"},
      {"dead proxy", testing::proxied_answer("refused"), "",
       "the request went through the proxy http://127.0.0.1:9 from http_proxy in the environment: "
       "start that proxy, correct the variable, or name the server's host in no_proxy"},
      {"redirect", testing::redirected_answer(), "",
       "put the address the server redirects to in " + kEndpoint},
      {"https to a plain port", answer(Outcome::NoResponse, 0, "", CURLE_SSL_CONNECT_ERROR), "",
       kScheme},
      {"http to a TLS port", answer(Outcome::NoResponse, 0, "", CURLE_GOT_NOTHING), "", kScheme},
  });
}

// The server's certificate was refused: the fix names the CA to trust when it is known.
TEST(LoginFix, FromTheCertificate) {
  expect_fixes({
      {"untrusted CA",
       answer(Outcome::NoResponse, 0, "", CURLE_PEER_FAILED_VERIFICATION,
              "SSL certificate problem: unable to get local issuer certificate"),
       "CN = Example CA",
       "make this machine trust the CA \"CN = Example CA\", which issued the server's certificate" +
           kTrust},
      {"untrusted CA not read",
       answer(Outcome::NoResponse, 0, "", CURLE_PEER_FAILED_VERIFICATION,
              "SSL certificate problem: self-signed certificate"),
       "", "make this machine trust the CA that issued the server's certificate" + kTrust},
      {"another host's certificate",
       answer(Outcome::NoResponse, 0, "", CURLE_PEER_FAILED_VERIFICATION,
              "SSL: no alternative certificate subject name matches target host name 'h'"),
       "CN = Example CA",
       "use the host name the server's certificate is issued for in " + kEndpoint +
           ", or give the server a certificate for this name"},
      {"expired certificate",
       answer(Outcome::NoResponse, 0, "", CURLE_PEER_FAILED_VERIFICATION,
              "SSL certificate problem: certificate has expired"),
       "", "renew the server's certificate"},
  });
}

TEST(RealmRead, ExistenceAndAnyRole) {
  const std::string none =
      "realm read failed: status 403 (HTTP 403 Forbidden); the admin user lacks the right for this";
  EXPECT_EQ(finding_line(realm_read_finding(read(200, R"({"realm":"staff"})"), target(), "admin")),
            "ok: realm staff exists and admin holds admin roles in it");
  EXPECT_EQ(
      finding_line(realm_read_finding(read(403, "", none), target(), "admin")),
      "problem: admin holds no admin role in realm staff: " + none +
          " (fix: in the master realm, give admin the roles view-users and manage-users of the "
          "client staff-realm)");
  EXPECT_EQ(finding_line(realm_read_finding(read(404, "", "realm read failed: status 404"),
                                            target(), "admin")),
            std::string(
                "problem: realm staff does not exist on the server: realm read failed: status 404 "
                "(fix: correct the realm in line 2 of ") +
                kConf + ")");
}

TEST(Rights, FromTheTestReads) {
  const char* viewer = R"({"realm":"staff","registrationEmailAsUsername":false})";
  const char* querier = R"({"realm":"staff"})";
  const std::string give = "(fix: in the master realm, give admin the role ";
  const std::string search = "ok: admin may search users in realm staff";
  const std::string groups = "ok: admin may read groups in realm staff";
  const std::string update = "ok: admin may update users in realm staff";
  const std::string no_update = "problem: admin may not update users in realm staff " + give +
                                "manage-users of the client staff-realm)";
  const std::string forbidden = "user search failed: status 403";
  struct Case {
    const char* name;
    Read realm, users, groups;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"manager, 24.0.5's access",
       read(200, viewer),
       read(200, R"([{"access":{"view":true,"manage":true}}])"),
       read(200, R"([{"access":{"view":true,"manage":true}}])"),
       {search, groups, update}},
      {"viewer, 26.7.3's access",
       read(200, viewer),
       read(200, R"([{"access":{"manage":false}}])"),
       read(200, R"([{"access":{"view":true,"manage":false}}])"),
       {search, groups, no_update}},
      {"from the group when there is no user",
       read(200, viewer),
       read(200, "[]"),
       read(200, R"([{"access":{"manage":true}}])"),
       {search + " (it has no users yet)", groups, update}},
      {"an empty realm",
       read(200, viewer),
       read(200, "[]"),
       read(200, "[]"),
       {search + " (it has no users yet)", groups + " (it has no groups yet)",
        "ok: realm staff has no user or group yet to check the update right on"}},
      {"querier finds nobody",
       read(200, querier),
       read(200, "[]"),
       read(200, "[]"),
       {"problem: admin may only list users in realm staff, and finds none of them " + give +
            "view-users of the client staff-realm)",
        "problem: admin may only list groups in realm staff, and finds none of them " + give +
            "view-users of the client staff-realm)",
        no_update}},
      {"search refused",
       read(200, viewer),
       read(403, "", forbidden),
       read(403, "", "group failed: status 403"),
       {"problem: admin may not search users in realm staff: " + forbidden + " " + give +
            "view-users of the client staff-realm)",
        "problem: admin may not read groups in realm staff: group failed: status 403 " + give +
            "view-users of the client staff-realm)",
        no_update}},
      {"server error",
       read(200, viewer),
       read(500, "", "user search failed: status 500"),
       read(200, "[]"),
       {"problem: admin may not search users in realm staff: user search failed: status 500 (fix: "
        "see the server's log)",
        groups + " (it has no groups yet)",
        "problem: whether admin may update users in realm staff cannot be read " + give +
            "manage-users of the client staff-realm)"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    for (const Finding& f : rights_findings(c.realm, c.users, c.groups, target(), "admin")) {
      lines.push_back(finding_line(f));
    }
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(Policy, FromTheUserProfile) {
  const std::string fix =
      " (fix: declare the attributes in the realm's user profile, or set Realm settings > General "
      "> "
      "Unmanaged Attributes to Enabled or Only administrators can write)";
  const std::string off = ": undeclared attributes will not be stored by tavrin-merge";
  struct Case {
    const char* name;
    Read profile;
    std::string line;
  };
  const Case cases[] = {
      {"off", read(200, R"({"attributes":[],"groups":[]})"),
       "problem: the unmanaged attribute policy of realm staff is off" + off + fix},
      {"enabled", read(200, R"({"attributes":[],"unmanagedAttributePolicy":"ENABLED"})"),
       "ok: the unmanaged attribute policy of realm staff is ENABLED: tavrin-merge stores "
       "undeclared "
       "attributes"},
      {"admin edit", read(200, R"({"unmanagedAttributePolicy":"ADMIN_EDIT"})"),
       "ok: the unmanaged attribute policy of realm staff is ADMIN_EDIT: tavrin-merge stores "
       "undeclared "
       "attributes"},
      {"admin view", read(200, R"({"unmanagedAttributePolicy":"ADMIN_VIEW"})"),
       "problem: the unmanaged attribute policy of realm staff is ADMIN_VIEW (administrators may "
       "only view "
       "them)" +
           off + fix},
      {"no profile", read(404, "", "user profile failed: status 404"),
       "ok: realm staff has no user profile: tavrin-merge stores every attribute"},
      {"unreadable", read(500, "", "user profile failed: status 500"),
       "problem: cannot read the user profile of realm staff: user profile failed: status "
       "500 (fix: see the server's log)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(finding_line(policy_finding(c.profile, target(), "admin")), c.line) << c.name;
  }
}

// Whatever a read of the check meets, its problem line names what to try.
TEST(Fixes, EveryProblemNamesOne) {
  const std::string endpoint = std::string("the endpoint in line 1 of ") + kConf;
  const std::string log = "see the server's log";
  const std::string again = "check that the server at " + endpoint + " answers, then check again";
  const std::string other =
      "the endpoint does not answer as the identity server: correct " + endpoint;
  struct Case {
    const char* name;
    Read read;
    std::string fix;
  };
  const Case cases[] = {
      {"server error", read(503, "", "failed: status 503"), log},
      {"another refusal", read(401, "", "failed: status 401"), log},
      {"no answer", read(0, "", "failed: Connection reset by peer"), again},
      {"not JSON", read(200, "", "failed: not JSON: unexpected character at byte 1"), other},
  };
  const Read viewer = read(200, R"({"realm":"staff","registrationEmailAsUsername":false})");
  for (const Case& c : cases) {
    std::vector<Finding> findings = {realm_read_finding(c.read, target(), "admin"),
                                     policy_finding(c.read, target(), "admin")};
    std::vector<Finding> rights = rights_findings(viewer, c.read, c.read, target(), "admin");
    findings.insert(findings.end(), rights.begin(), rights.end() - 1);
    for (const Finding& f : findings) {
      EXPECT_FALSE(f.ok) << c.name;
      EXPECT_EQ(f.fix, c.fix) << c.name << ": " << f.text;
    }
  }
}

// The roles a service account's token carries, read from its middle part as the server writes it.
TEST(TokenRoles, ReadFromTheTokensPayload) {
  auto jwt = [](const std::string& payload) {
    std::string part = fernet::base64_encode(payload, true);
    while (!part.empty() && part.back() == '=') part.pop_back();
    return "eyJhbGciOiJSUzI1NiJ9." + part + ".c2ln";
  };
  const std::string roles = R"({"resource_access":{"realm-management":{"roles":)";
  struct Case {
    const char* name;
    std::string token;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"both", jwt(roles + R"(["view-users","manage-users"]}}})"), true,
       "the token of client bot carries the roles view-users and manage-users of the client "
       "realm-management"},
      {"one role in a payload of any length", jwt(roles + R"(["view-users"]}},"x":"ab"})"), false,
       "the token of client bot carries view-users but not manage-users of the client "
       "realm-management, which tavrin-merge needs"},
      {"roles of another client only", jwt(R"({"resource_access":{"account":{"roles":["x"]}}})"),
       false,
       "the token of client bot carries neither view-users nor manage-users of the client "
       "realm-management"},
      {"no JWT", "opaque-token", false, "the token of client bot does not show its roles (no JWT)"},
      {"a payload that is no JSON", "a.bm90IGpzb24.c", false,
       "the token of client bot does not show its roles (no JWT)"},
  };
  Target t = target();
  t.login_realm = "staff";
  for (const Case& c : cases) {
    Finding f = token_roles_finding(c.token, t, "bot");
    EXPECT_EQ(f.ok, c.ok) << c.name;
    EXPECT_EQ(f.text, c.text) << c.name;
  }
  EXPECT_EQ(admin_client("staff", "staff"), "realm-management");
  EXPECT_EQ(admin_client("master", "staff"), "staff-realm");
  EXPECT_EQ(admin_client("other", "staff"), "");
}

// A key or credentials file that is missing or broken is sealed again, as the
// stored user, with -force once either file is there.
TEST(Fixes, SealingAgainOrReadingTheFile) {
  testing::TempDir dir;
  Files files{dir.path("key"), dir.path("creds"), dir.path("conf"), "", ""};
  EXPECT_EQ(seal_fix(files, {}), "seal the password: tavrin-seal -user ADMIN");
  EXPECT_EQ(seal_fix(files, {{"ClientId", "bot"}}), "seal the secret: tavrin-seal -client bot");
  dir.write("creds", "Username=a b\n");
  EXPECT_EQ(seal_fix(files, {{"Username", "a b"}}),
            "seal the password again: tavrin-seal -user 'a b' -force");
  EXPECT_EQ(seal_fix(files, {{"ClientId", "pay bot"}, {"LoginRealm", "staff"}}),
            "seal the secret again: tavrin-seal -client 'pay bot' -login-realm staff -force");
  EXPECT_EQ(seal_fix(files, {{"ClientId", "bot"}, {"LoginRealm", "master"}}),
            "seal the secret again: tavrin-seal -client bot -force");
  ::unlink(files.creds_file.c_str());
  ASSERT_EQ(::mkfifo(files.key_file.c_str(), 0600), 0);
  const std::string seal = seal_fix(files, {{"Username", "admin"}});
  EXPECT_EQ(seal, "seal the password again: tavrin-seal -user admin -force");
  EXPECT_EQ(finding_line(unreadable_file(files.key_file, "KEY: not a regular file", seal)),
            "problem: KEY: not a regular file (fix: " + seal + ")");
  // Root reads any file: only another user is refused.
  if (::geteuid() != 0) {
    dir.write("creds", "Username=admin\n");
    ASSERT_EQ(::chmod(files.creds_file.c_str(), 0200), 0);
    EXPECT_EQ(unreadable_file(files.creds_file, "open CREDS: permission denied", seal).fix,
              "let the user who runs the tools read " + files.creds_file);
  }
}

}  // namespace
}  // namespace tavrin::seal
