#pragma once

// The second half of tavrin-seal -check: what the tools would meet after
// reading the two files. The client configuration, the login, the realm, the
// rights the tools need there and the realm's unmanaged attribute policy, each
// as one report line. The judging is pure, so that every case is testable
// without a server; check_setup does the reading.

#include <map>
#include <string>
#include <vector>

#include "client_config.h"
#include "tavrinClient/http.h"
#include "tavrinClient/json.h"

namespace tavrin::seal {

// One line of the report.
struct Finding {
  bool ok = true;
  std::string text;
  // What puts a problem right; empty when the text says it already.
  std::string fix;
};

// "ok: TEXT", "problem: TEXT (fix: FIX)", or "problem: TEXT" without a fix.
std::string finding_line(const Finding& finding);

// Writes the lines of the check on standard output and remembers whether one was a problem.
class Report {
 public:
  void ok(const std::string& text) { add({true, text, ""}); }
  // Every problem names what puts it right: in fix, or in its text when fix is empty.
  void problem(const std::string& text, const std::string& fix) { add({false, text, fix}); }
  void add(const Finding& finding);
  bool problems() const { return problems_; }

 private:
  bool problems_ = false;
};

// Where the tools would send the password and which realm they would work in.
struct Target {
  std::string conf_path;
  ClientArgs args;
  ConfigSources sources;
  // The realm of -realm, which replaces the configuration's; empty without it.
  std::string realm_option;
  // The realm the configuration gives, before -realm replaced it.
  std::string config_realm;
  // The realm a service account logs in to; empty for a user's login.
  std::string login_realm;
};

// "line N of PATH".
std::string line_of(size_t line, const std::string& path);

// The endpoint the tools use and the line it comes from; a problem when no line gives one
// or it is not a URL.
Finding endpoint_finding(const Target& target);

// The realm the check uses and where it comes from: -realm, a line, or the default.
Finding realm_finding(const Target& target);

// What puts a failed login right, judged from the server's answer (or the lack
// of one): the password sealed again, the endpoint's host, port, scheme or
// path, the proxy, the CA named by issuer (empty when it could not be read),
// the account or the client. Empty when nothing better than the cause is known.
std::string login_fix(const HttpResponse& answer, const Target& target, const std::string& username,
                      const std::string& issuer);

// One read of the check: the cause when it failed, the HTTP status (0 without
// an answer) and the decoded body when it did not.
struct Read {
  long status = 0;
  std::string cause;
  Json body;
  bool ok() const { return cause.empty(); }
};

// The realm read: whether the realm exists and the user holds any admin role in it.
Finding realm_read_finding(const Read& realm, const Target& target, const std::string& username);

// The rights the two tools need in the realm, from the realm read and test
// reads of the first user and the first group: searching users, reading
// groups, updating users. An answer without records counts only where the
// realm read shows that the user may view the realm's users, since a user who
// may only query them finds nobody.
std::vector<Finding> rights_findings(const Read& realm, const Read& users, const Read& groups,
                                     const Target& target, const std::string& username);

// The realm's unmanaged attribute policy from its user profile: off (absent)
// or ADMIN_VIEW means tavrin-merge's undeclared attributes are not stored.
Finding policy_finding(const Read& profile, const Target& target, const std::string& username);

// The client whose roles let a service account of login_realm manage realm:
// "realm-management" in the realm itself, "REALM-realm" in master; empty when
// the login realm is another realm, whose service accounts cannot manage it.
std::string admin_client(const std::string& login_realm, const std::string& realm);

// The roles a service account's token carries of that admin client: view-users
// for tavrin-query and manage-users for tavrin-merge (which covers both), a
// missing one named with its fix.
Finding token_roles_finding(const std::string& token, const Target& target,
                            const std::string& client_id);

struct Files;

// What puts a missing or broken key or credentials file right: sealing again
// what the credentials file's entries name (reseal_command: the client's secret,
// else the password of its user or ADMIN), with -force while either file is there.
std::string seal_fix(const Files& files, const std::map<std::string, std::string>& entries);

// A key or credentials file that cannot be read (cause): a file the runner may
// not read is to be made readable, any other is sealed again with seal.
Finding unreadable_file(const std::string& path, const std::string& cause, const std::string& seal);

// Reports the client configuration, then, when the stored credentials are
// usable, logs in as the tools do and reports the realm, the rights and the
// policy; a step whose predecessor failed is left out. Reads change nothing.
void check_setup(const Files& files, const std::string& realm_option, bool credentials_usable,
                 Report& report);

}  // namespace tavrin::seal
