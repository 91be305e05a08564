#include "tavrin-merge/lifecycle.h"

#include <algorithm>

#include "password_input.h"
#include "process.h"
#include "tavrin-merge/user-service.h"
#include "tavrinClient/reads.h"
#include "tavrinClient/secrets.h"
#include "tavrinClient/selection.h"
#include "wipe.h"

namespace tavrin::merge {

namespace {

// The required action a temporary password sets and a permanent one clears.
constexpr const char kUpdatePassword[] = "UPDATE_PASSWORD";

// A group path as the server writes it: "staff/dev/" and "/staff/dev" are one group.
std::string normal_path(const std::string& path) {
  std::vector<std::string> segments;
  std::string ignored;
  if (split_group_path(path, segments, ignored) != 0) return path;
  return joined_group_path(segments);
}

// The first name that both lists hold; "" for none.
std::string shared_name(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const std::string& name : a) {
    if (std::find(b.begin(), b.end(), name) != b.end()) return name;
  }
  return "";
}

std::vector<std::string> normal_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) out.push_back(normal_path(path));
  return out;
}

int resolve_groups(Session& session, const std::vector<std::string>& paths,
                   std::vector<FoundGroup>& groups, std::string& err) {
  for (const std::string& path : normal_paths(paths)) {
    if (std::any_of(groups.begin(), groups.end(),
                    [&path](const FoundGroup& g) { return g.PATH == path; })) {
      continue;
    }
    std::vector<std::string> segments;
    if (split_group_path(path, segments, err) != 0) return -1;
    FoundGroup group;
    if (ReceiveGroupByPath(session, segments, group, err) != 0) return -1;
    groups.push_back(std::move(group));
  }
  return 0;
}

int resolve_roles(Session& session, const std::vector<std::string>& names,
                  const std::optional<ClientRef>& client, std::vector<RoleRef>& roles,
                  std::string& err) {
  for (const std::string& name : names) {
    if (std::any_of(roles.begin(), roles.end(),
                    [&name](const RoleRef& r) { return r.NAME == name; })) {
      continue;
    }
    RoleRef role;
    int found = client ? ReceiveClientRole(session, *client, name, role, err)
                       : ReceiveRealmRole(session, name, role, err);
    if (found != 0) return -1;
    roles.push_back(std::move(role));
  }
  return 0;
}

// "user alice (ID x)", as the audit entries name the user.
std::string user_named(const std::string& user, const std::string& id) {
  return "user " + user + " (ID " + id + ")";
}

// "realm role auditor" or "role viewer of client payroll".
std::string role_named(const RoleRef& role, const std::optional<ClientRef>& client) {
  if (!client) return "realm role " + role.NAME;
  return "role " + role.NAME + " of client " + client->CLIENT_ID;
}

// "roles: + auditor" or "roles of client payroll: + auditor".
std::string role_line(const RoleRef& role, const std::optional<ClientRef>& client, bool grant) {
  std::string line = client ? "roles of client " + client->CLIENT_ID + ": " : "roles: ";
  return line + (grant ? "+ " : "- ") + role.NAME;
}

std::string sessions_text(size_t count) {
  return std::to_string(count) + (count == 1 ? " session" : " sessions");
}

// Reads what the user has of what the request names.
int read_holdings(Session& session, const std::string& id, const LifecycleRequest& request,
                  const ResolvedNames& names, Holdings& holdings, std::string& err) {
  if (!names.join.empty() || !names.leave.empty()) {
    std::vector<UsersGroup> groups;
    if (ReceiveUsersGroup(session, id, groups, false, err) != 0) return -1;
    for (const UsersGroup& group : groups) holdings.groups.insert(group.GROUP_ID);
  }
  if (!names.grant.empty() || !names.revoke.empty()) {
    std::vector<RoleRef> roles;
    int read = names.client ? ReceiveClientRoleMappings(session, id, *names.client, roles, err)
                            : ReceiveRealmRoleMappings(session, id, roles, err);
    if (read != 0) return -1;
    for (const RoleRef& role : roles) holdings.roles.insert(role.ID);
  }
  if (request.logout) {
    std::vector<UserSession> sessions;
    if (ReceiveUserSessions(session, id, sessions, err) != 0) return -1;
    holdings.sessions = sessions.size();
  }
  return 0;
}

// The user's required actions, read back after a password was set.
struct PendingActions {
  std::optional<TextList> actions;
};

bool decode_value(JsonReader& reader, PendingActions& pending) {
  return FieldDecoder().text_list("requiredActions", pending.actions).apply(reader);
}

// Sends one change; -1 with err set when the server did not apply it.
int send(MergeRun& run, const std::string& id, const ResolvedNames& names,
         const LifecycleRequest& request, const std::string& password,
         const LifecycleChange& change, std::string& err) {
  Session& session = run.session;
  using Kind = LifecycleChange::Kind;
  const ClientRef* client = names.client ? &*names.client : nullptr;
  switch (change.kind) {
    case Kind::Join:
      return ChangeMembership(session, id, names.join[change.index].ID, true, err);
    case Kind::Leave:
      return ChangeMembership(session, id, names.leave[change.index].ID, false, err);
    case Kind::Grant:
      return ChangeRoleMappings(session, id, client, {names.grant[change.index]}, true, err);
    case Kind::Revoke:
      return ChangeRoleMappings(session, id, client, {names.revoke[change.index]}, false, err);
    case Kind::Password:
      return ResetPassword(session, id, password, !request.permanent, err);
    case Kind::Logout:
      return EndUserSessions(session, id, err);
  }
  return -1;
}

// Reads the user back and tells which applied changes the server did not
// keep; -1 with err set when the user cannot be read back.
int unkept_changes(Session& session, const std::string& id, const LifecycleRequest& request,
                   const ResolvedNames& names, const std::vector<LifecycleChange>& changes,
                   std::vector<std::string>& unkept, std::string& err) {
  using Kind = LifecycleChange::Kind;
  auto has = [&changes](std::initializer_list<Kind> kinds) {
    return std::any_of(changes.begin(), changes.end(), [&kinds](const LifecycleChange& c) {
      return std::find(kinds.begin(), kinds.end(), c.kind) != kinds.end();
    });
  };
  ResolvedNames read_names;
  LifecycleRequest read_request;
  if (has({Kind::Join, Kind::Leave})) read_names.join = names.join;
  if (has({Kind::Grant, Kind::Revoke})) {
    read_names.grant = names.grant;
    read_names.client = names.client;
  }
  read_request.logout = has({Kind::Logout});
  Holdings now;
  if (read_holdings(session, id, read_request, read_names, now, err) != 0) return -1;
  std::optional<bool> pending_update;
  if (has({Kind::Password})) {
    PendingActions pending;
    if (SendRequest(session, user_url(session, id), Operation::ReadBack, pending, err) != 0) {
      return -1;
    }
    const TextList none;
    const TextList& actions = pending.actions ? *pending.actions : none;
    pending_update = std::find(actions.begin(), actions.end(), kUpdatePassword) != actions.end();
  }
  for (const LifecycleChange& change : changes) {
    bool kept = true;
    switch (change.kind) {
      case Kind::Join:
        kept = now.groups.count(names.join[change.index].ID) != 0;
        break;
      case Kind::Leave:
        kept = now.groups.count(names.leave[change.index].ID) == 0;
        break;
      case Kind::Grant:
        kept = now.roles.count(names.grant[change.index].ID) != 0;
        break;
      case Kind::Revoke:
        kept = now.roles.count(names.revoke[change.index].ID) == 0;
        break;
      case Kind::Password:
        // A temporary password makes the user update it at the next login; a permanent one does
        // not.
        kept = *pending_update == !request.permanent;
        break;
      case Kind::Logout:
        kept = now.sessions == 0;
        break;
    }
    if (!kept) unkept.push_back(change.named);
  }
  return 0;
}

// A dry run's end: the log entry of what would change, then each change's line.
void show_lifecycle_plan(const std::string& user, const std::string& id,
                         const std::vector<LifecycleChange>& plan) {
  std::string entry = "Dry run for " + user_named(user, id) + ", nothing sent: ";
  if (plan.empty()) entry += "no membership, role, password or session change";
  for (size_t i = 0; i < plan.size(); ++i) {
    entry += i == 0 ? "would change " : "; ";
    entry += plan[i].named;
  }
  log_line(entry);
  for (const LifecycleChange& change : plan) say(change.planned);
}

// Sends the changes in order and reads them back; a failed one stops the
// rest, and the output says which were applied.
int apply_lifecycle(MergeRun& run, const std::string& id, const LifecycleRequest& request,
                    const ResolvedNames& names, const std::string& password,
                    const std::vector<LifecycleChange>& plan, Failure& failure) {
  failure.exit_status = 1;
  for (size_t i = 0; i < plan.size(); ++i) {
    std::string err;
    // How many changes were applied, and which one failed (none when stopped).
    size_t applied = i;
    size_t failed = i;
    if (int signal = stop_signal(); signal != 0) {
      failure.exit_status = 128 + signal;
      err = std::string("stopped by ") + stop_signal_name(signal);
      failed = SIZE_MAX;
    } else if (send(run, id, names, request, password, plan[i], err) != 0) {
    } else if (std::string unlogged; log_line(plan[i].entry, &unlogged) != 0) {
      // A change the audit trail lacks ends the user's changes there.
      err = "the change " + plan[i].named + " was applied but could not be logged: " + unlogged;
      applied = i + 1;
      failed = SIZE_MAX;
    } else {
      continue;
    }
    for (const std::string& line : outcome_lines(plan, applied, failed)) say(line);
    failure.cause = err;
    return -1;
  }
  std::vector<std::string> unkept;
  if (unkept_changes(run.session, id, request, names, plan, unkept, failure.cause) != 0) {
    failure.cause = "the changes were applied, but " + failure.cause;
    return -1;
  }
  if (unkept.empty()) return 0;
  for (const std::string& line : unkept) report("Error: the server did not keep " + line);
  failure.cause = "the server accepted every change but did not keep " +
                  std::to_string(unkept.size()) + " of them";
  return -1;
}

// Wipes the new password however the run ends.
struct WipeOnExit {
  std::string& secret;
  ~WipeOnExit() { wipe(secret); }
};

}  // namespace

std::string group_path_complaint(const std::string& path) {
  std::vector<std::string> segments;
  std::string err;
  return split_group_path(path, segments, err) == 0 ? "" : err;
}

std::string conflict_of(const LifecycleRequest& request) {
  std::string path = shared_name(normal_paths(request.join), normal_paths(request.leave));
  if (!path.empty()) return "-join and -leave both name the group " + path;
  std::string role = shared_name(request.grant, request.revoke);
  if (!role.empty()) return "-grant and -revoke both name the role " + role;
  return "";
}

int resolve_names(Session& session, const LifecycleRequest& request, ResolvedNames& names,
                  std::string& err) {
  names = {};
  if (resolve_groups(session, request.join, names.join, err) != 0) return -1;
  if (resolve_groups(session, request.leave, names.leave, err) != 0) return -1;
  if (!request.client.empty()) {
    ClientRef client;
    if (ReceiveClient(session, request.client, client, err) != 0) return -1;
    names.client = std::move(client);
  }
  if (resolve_roles(session, request.grant, names.client, names.grant, err) != 0) return -1;
  return resolve_roles(session, request.revoke, names.client, names.revoke, err);
}

std::vector<LifecycleChange> plan_lifecycle(const LifecycleRequest& request,
                                            const ResolvedNames& names, const Holdings& holdings,
                                            const std::string& user, const std::string& id,
                                            std::vector<std::string>& already) {
  using Kind = LifecycleChange::Kind;
  std::vector<LifecycleChange> plan;
  const std::string named_user = user_named(user, id);
  auto add = [&plan](Kind kind, size_t index, std::string planned, std::string named,
                     std::string entry) {
    plan.push_back({kind, index, std::move(planned), std::move(named), std::move(entry)});
  };
  for (size_t i = 0; i < names.join.size(); ++i) {
    const std::string& path = names.join[i].PATH;
    if (holdings.groups.count(names.join[i].ID) != 0) {
      already.push_back(user + " is in group " + path + " already");
      continue;
    }
    add(Kind::Join, i, "groups: + " + path, "groups: + " + path,
        "Added " + named_user + " to group " + path);
  }
  for (size_t i = 0; i < names.leave.size(); ++i) {
    const std::string& path = names.leave[i].PATH;
    if (holdings.groups.count(names.leave[i].ID) == 0) {
      already.push_back(user + " is not in group " + path);
      continue;
    }
    add(Kind::Leave, i, "groups: - " + path, "groups: - " + path,
        "Removed " + named_user + " from group " + path);
  }
  for (size_t i = 0; i < names.grant.size(); ++i) {
    const RoleRef& role = names.grant[i];
    if (holdings.roles.count(role.ID) != 0) {
      already.push_back(user + " has the " + role_named(role, names.client) + " already");
      continue;
    }
    std::string line = role_line(role, names.client, true);
    add(Kind::Grant, i, line, line,
        "Granted " + role_named(role, names.client) + " to " + named_user);
  }
  for (size_t i = 0; i < names.revoke.size(); ++i) {
    const RoleRef& role = names.revoke[i];
    if (holdings.roles.count(role.ID) == 0) {
      already.push_back(user + " does not have the " + role_named(role, names.client));
      continue;
    }
    std::string line = role_line(role, names.client, false);
    add(Kind::Revoke, i, line, line,
        "Revoked " + role_named(role, names.client) + " from " + named_user);
  }
  if (request.set_password) {
    const char* kind = request.permanent ? "permanent" : "temporary";
    add(Kind::Password, 0, std::string("password: would be set (") + kind + ")",
        std::string("password: set (") + kind + ")",
        std::string("Set a ") + kind + " password for " + named_user);
  }
  if (request.logout) {
    add(Kind::Logout, 0, "sessions: " + std::to_string(holdings.sessions) + " would be ended",
        "sessions: end " + std::to_string(holdings.sessions),
        "Ended " + sessions_text(holdings.sessions) + " of " + named_user);
  }
  return plan;
}

std::vector<std::string> outcome_lines(const std::vector<LifecycleChange>& changes, size_t applied,
                                       size_t failed) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < changes.size(); ++i) {
    const char* said = i < applied ? "applied: " : i == failed ? "failed: " : "not applied: ";
    lines.push_back(said + changes[i].named);
  }
  return lines;
}

int run_lifecycle(MergeRun& run, const std::string& user, const LifecycleRequest& request,
                  update::UserData* input) {
  Failure failure;
  std::string password;
  WipeOnExit wiped{password};
  SecretHold hidden;
  // A dry run sends no password, so it asks for none.
  if (request.set_password && !run.dry_run) {
    std::string err;
    if (read_password(user, "password", password, err) != 0) {
      return fail_run(1, "cannot read the new password: " + err + "; nothing was changed");
    }
    if (password.empty()) return fail_run(1, "the new password is empty; nothing was changed");
    hidden.hold(password);
  }
  ResolvedNames names;
  if (resolve_names(run.session, request, names, failure.cause) != 0) {
    return fail_run(1, failure.cause + "; nothing was changed");
  }
  std::string id;
  if (input != nullptr) {
    MergeOutcome outcome;
    if (merge_user(run, user, std::move(*input), outcome, failure) != 0) {
      if (!failure.cause.empty()) {
        failure.cause +=
            "; the memberships, roles, password and sessions asked for were not changed";
      }
      return fail_run(failure);
    }
    id = outcome.id;
  } else if (std::vector<update::UserData> users; find_user(run, user, users, id, failure) != 0) {
    return fail_run(failure);
  }
  Holdings holdings;
  if (read_holdings(run.session, id, request, names, holdings, failure.cause) != 0) {
    return fail_run(1, failure.cause + "; nothing more was changed");
  }
  std::vector<std::string> already;
  std::vector<LifecycleChange> plan = plan_lifecycle(request, names, holdings, user, id, already);
  for (const std::string& line : already) warn("Warning: " + line + "; that is no change");
  if (run.dry_run) {
    show_lifecycle_plan(user, id, plan);
    return finish_run(0);
  }
  if (apply_lifecycle(run, id, request, names, password, plan, failure) != 0) {
    return fail_run(failure);
  }
  return finish_run(0);
}

}  // namespace tavrin::merge
