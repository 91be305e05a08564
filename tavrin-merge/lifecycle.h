#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "output.h"
#include "tavrin-merge/merge.h"
#include "tavrinClient/lifecycle.h"
#include "tavrinClient/records.h"

namespace tavrin::merge {

// A role asked for: a realm role, or with client a role of the client of that clientId.
struct RoleAsk {
  std::string client;
  std::string name;
  bool operator==(const RoleAsk& other) const = default;
};

// What a run asks to change besides the user's record: memberships by group
// path, roles, the password and the user's sessions.
struct LifecycleRequest {
  std::vector<std::string> join;
  std::vector<std::string> leave;
  std::vector<RoleAsk> grant;
  std::vector<RoleAsk> revoke;
  bool logout = false;
  bool set_password = false;
  bool permanent = false;
  // Creates the user when no user, enabled or not, has its name.
  bool create = false;
  // Deletes the user, which must be disabled already; no other change goes with it.
  bool remove = false;

  bool any() const {
    return !join.empty() || !leave.empty() || !grant.empty() || !revoke.empty() || logout ||
           set_password || create || remove;
  }
};

// The complaint about a group path no request can name (split_group_path's); "" for a good one.
std::string group_path_complaint(const std::string& path);

// The complaint about a request that names one group both to join and to
// leave, or one role both to grant and to revoke; "" when it names none so.
std::string conflict_of(const LifecycleRequest& request);

// A role as its requests name it: a realm role, or with client that client's.
struct ResolvedRole {
  RoleRef role;
  std::optional<ClientRef> client;
};

// The request's names as the change requests carry them, each once, in the order first given.
struct ResolvedNames {
  std::vector<FoundGroup> join;
  std::vector<FoundGroup> leave;
  std::vector<ResolvedRole> grant;
  std::vector<ResolvedRole> revoke;
};

// Looks every name of the request up (reads only, so that a name that does
// not resolve fails before anything is changed); -1 with the cause of the
// first that does not.
int resolve_names(Session& session, const LifecycleRequest& request, ResolvedNames& names,
                  std::string& err);

// What the user has of what the request names, as read before the changes.
struct Holdings {
  std::set<std::string> groups;
  std::set<std::string> roles;
  size_t sessions = 0;
};

// One change to send.
struct LifecycleChange {
  enum class Kind : uint8_t { Join, Leave, Grant, Revoke, Password, Logout };
  Kind kind = Kind::Join;
  // The group's or role's place in the names of its kind.
  size_t index = 0;
  // As a dry run shows it: "groups: + /staff/dev", "sessions: 2 would be ended".
  std::string planned;
  // As the outcome of a failed run names it: "groups: + /staff/dev", "sessions: end 2".
  std::string named;
  // The audit entry once it is applied.
  std::string entry;
};

// The changes in the order they are sent: memberships, roles, the password,
// the sessions last. A membership or role the user has already (or lacks,
// for a removal) is no change: it is left out and told in already.
std::vector<LifecycleChange> plan_lifecycle(const LifecycleRequest& request,
                                            const ResolvedNames& names, const Holdings& holdings,
                                            const std::string& user, const std::string& id,
                                            std::vector<std::string>& already);

// The lines of a run that stopped: the first applied changes "applied: ",
// the one at failed (SIZE_MAX for none) "failed: ", the rest "not applied: ".
std::vector<std::string> outcome_lines(const std::vector<LifecycleChange>& changes, size_t applied,
                                       size_t failed);

// One user's lifecycle changes: the names resolved, then the merge of input
// when there is one (else the user's lookup; with create, the user's creation
// from input when no user has the name), then each change in order, or with a
// dry run the lines that show them; with remove, the user's deletion alone. password is the new
// password when the request sets one. On -1 the lines are printed and the failure holds the cause.
int change_user(MergeRun& run, const std::string& user, const LifecycleRequest& request,
                update::UserData* input, const std::string& password, MergeOutcome& outcome,
                Failure& failure);

// The single run with lifecycle changes: the password read (unless a dry
// run), the names resolved, then the merge of input when there is one (else
// the user's lookup), then each change in order, or with a dry run the lines
// that show them. Gives the exit status.
int run_lifecycle(MergeRun& run, const std::string& user, const LifecycleRequest& request,
                  update::UserData* input);

}  // namespace tavrin::merge
