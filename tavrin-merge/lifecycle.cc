/*
 * Carries out one user's changes beyond the record merge: group memberships, roles, the password
 * and the user's sessions. change_user first resolves every group path and role name with reads
 * only. It then creates, merges or looks up the user, reads what the user already holds, and
 * plan_lifecycle turns the request into an ordered list that leaves out changes already true. A
 * dry run logs and prints that list; otherwise apply_lifecycle sends each change and logs its
 * audit entry, stopping at the first failure or stop signal, then reads the user back to find
 * changes the server accepted but did not keep. run_lifecycle reads the new password first and
 * wipes it however the run ends.
 */
#include "tavrin-merge/lifecycle.h"

#include <algorithm>

#include "password_input.h"
#include "process.h"
#include "tavrin-merge/account.h"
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
  // A path that cannot be split is kept as given, so conflict_of still compares it and
  // resolve_groups reports the split error for it later.
  if (split_group_path(path, segments, ignored) != 0) return path;
  return joined_group_path(segments);
}

// The first name that both lists hold; "" for none.
std::string shared_name(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The order of a decides which shared name is reported when several are shared.
  for (const std::string& name : a) {
    if (std::find(b.begin(), b.end(), name) != b.end()) return name;
  }
  return "";
}

// Keeps the input order, so the result lines up position for position with paths.
std::vector<std::string> normal_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& path : paths) out.push_back(normal_path(path));
  return out;
}

// Appends each path's group to groups in first-given order; on the first failing split or lookup
// it returns -1 with err, keeping the groups found before it.
int resolve_groups(Session& session, const std::vector<std::string>& paths,
                   std::vector<FoundGroup>& groups, std::string& err) {
  for (const std::string& path : normal_paths(paths)) {
    // A path equal to the PATH of a group already found is not looked up again.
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

// clients caches the clients fetched so far; resolve_names passes one vector to both the grant and
// the revoke calls, so each clientId is fetched at most once per request.
int resolve_roles(Session& session, const std::vector<RoleAsk>& asks,
                  std::vector<ClientRef>& clients, std::vector<ResolvedRole>& roles,
                  std::string& err) {
  for (const RoleAsk& ask : asks) {
    if (std::any_of(roles.begin(), roles.end(), [&ask](const ResolvedRole& r) {
          // A realm role counts as client "", so an ask with an empty client matches only a realm
          // role of that name.
          return r.role.NAME == ask.name && (r.client ? r.client->CLIENT_ID : "") == ask.client;
        })) {
      continue;
    }
    ResolvedRole resolved;
    if (!ask.client.empty()) {
      auto known = std::find_if(clients.begin(), clients.end(),
                                [&ask](const ClientRef& c) { return c.CLIENT_ID == ask.client; });
      if (known == clients.end()) {
        ClientRef client;
        if (ReceiveClient(session, ask.client, client, err) != 0) return -1;
        // insert returns an iterator to the new element, so known points at the fetched client
        // just as it would at a cached one.
        known = clients.insert(clients.end(), std::move(client));
      }
      resolved.client = *known;
    }
    // The client, when set, decides whether the role is looked up among that client's roles or the
    // realm's.
    int found = resolved.client
                    ? ReceiveClientRole(session, *resolved.client, ask.name, resolved.role, err)
                    : ReceiveRealmRole(session, ask.name, resolved.role, err);
    if (found != 0) return -1;
    roles.push_back(std::move(resolved));
  }
  return 0;
}

// "user alice (ID x)", as the audit entries name the user.
std::string user_named(const std::string& user, const std::string& id) {
  return "user " + user + " (ID " + id + ")";
}

// "realm role auditor" or "role viewer of client payroll".
std::string role_named(const ResolvedRole& role) {
  if (!role.client) return "realm role " + role.role.NAME;
  return "role " + role.role.NAME + " of client " + role.client->CLIENT_ID;
}

// "roles: + auditor" or "roles of client payroll: + auditor".
std::string role_line(const ResolvedRole& role, bool grant) {
  std::string line = role.client ? "roles of client " + role.client->CLIENT_ID + ": " : "roles: ";
  return line + (grant ? "+ " : "- ") + role.role.NAME;
}

// For example, 1 gives "1 session", and 0 or 2 give "0 sessions" or "2 sessions".
std::string sessions_text(size_t count) {
  return std::to_string(count) + (count == 1 ? " session" : " sessions");
}

// Reads what the user has of what the request names.
int read_holdings(Session& session, const std::string& id, const LifecycleRequest& request,
                  const ResolvedNames& names, Holdings& holdings, std::string& err) {
  // Group memberships are read only when the names list a group to join or to leave;
  // holdings.groups then holds group IDs, which the plan compares with FoundGroup.ID.
  if (!names.join.empty() || !names.leave.empty()) {
    std::vector<UsersGroup> groups;
    if (ReceiveUsersGroup(session, id, groups, false, err) != 0) return -1;
    for (const UsersGroup& group : groups) holdings.groups.insert(group.GROUP_ID);
  }
  // The realm's mappings once, and each client's once, as the roles named need them.
  bool realm_read = false;
  std::vector<std::string> clients_read;
  // Grants and revokes share one read per source. For example, realm roles A and B plus a role of
  // client X cost two reads: the realm's mappings and X's.
  for (const std::vector<ResolvedRole>* list : {&names.grant, &names.revoke}) {
    for (const ResolvedRole& asked : *list) {
      std::vector<RoleRef> roles;
      if (!asked.client) {
        if (realm_read) continue;
        realm_read = true;
        if (ReceiveRealmRoleMappings(session, id, roles, err) != 0) return -1;
      } else {
        // Clients are told apart by their ID field, not by clientId.
        const std::string& client_id = asked.client->ID;
        if (std::find(clients_read.begin(), clients_read.end(), client_id) != clients_read.end()) {
          continue;
        }
        clients_read.push_back(client_id);
        if (ReceiveClientRoleMappings(session, id, *asked.client, roles, err) != 0) return -1;
      }
      // Realm and client role IDs go into one set, and each is later looked up by role ID.
      for (const RoleRef& role : roles) holdings.roles.insert(role.ID);
    }
  }
  // The session count is read only when a logout is asked; it feeds the plan's "would be ended"
  // count.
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

// Decodes only requiredActions from the user read back into pending.actions.
bool decode_value(JsonReader& reader, PendingActions& pending) {
  return FieldDecoder().text_list("requiredActions", pending.actions).apply(reader);
}

// Sends one change; -1 with err set when the server did not apply it.
int send(MergeRun& run, const std::string& id, const ResolvedNames& names,
         const LifecycleRequest& request, const std::string& password,
         const LifecycleChange& change, std::string& err) {
  Session& session = run.session;
  using Kind = LifecycleChange::Kind;
  auto change_role = [&](const ResolvedRole& role, bool grant) {
    return ChangeRoleMappings(session, id, role.client ? &*role.client : nullptr, {role.role},
                              grant, err);
  };
  switch (change.kind) {
    case Kind::Join:
      // change.index is the position in the names list of the change's kind, set by
      // plan_lifecycle.
      return ChangeMembership(session, id, names.join[change.index].ID, true, err);
    case Kind::Leave:
      return ChangeMembership(session, id, names.leave[change.index].ID, false, err);
    case Kind::Grant:
      return change_role(names.grant[change.index], true);
    case Kind::Revoke:
      return change_role(names.revoke[change.index], false);
    case Kind::Password:
      // The last argument marks the password temporary unless the request asks for a permanent
      // one.
      return ResetPassword(session, id, password, !request.permanent, err);
    case Kind::Logout:
      return EndUserSessions(session, id, err);
  }
  // Reached only for a kind value outside the enumeration.
  return -1;
}

// Reads the user back and tells which applied changes the server did not
// keep; -1 with err set when the user cannot be read back.
int unkept_changes(Session& session, const std::string& id, const LifecycleRequest& request,
                   const ResolvedNames& names, const std::vector<LifecycleChange>& changes,
                   std::vector<std::string>& unkept, std::string& err) {
  using Kind = LifecycleChange::Kind;
  // Whether any change in the plan is of one of the given kinds.
  auto has = [&changes](std::initializer_list<Kind> kinds) {
    return std::any_of(changes.begin(), changes.end(), [&kinds](const LifecycleChange& c) {
      return std::find(kinds.begin(), kinds.end(), c.kind) != kinds.end();
    });
  };
  ResolvedNames read_names;
  LifecycleRequest read_request;
  if (has({Kind::Join, Kind::Leave})) read_names.join = names.join;
  // Both role lists are kept together, so read_holdings reads each source's mappings once for all
  // sent grants and revokes.
  if (has({Kind::Grant, Kind::Revoke})) {
    read_names.grant = names.grant;
    read_names.revoke = names.revoke;
  }
  // Sessions are counted again only when a logout was sent.
  read_request.logout = has({Kind::Logout});
  Holdings now;
  if (read_holdings(session, id, read_request, read_names, now, err) != 0) return -1;
  // Set only when a Password change is in changes, so the dereference in the Password case below
  // always has a value.
  std::optional<bool> pending_update;
  if (has({Kind::Password})) {
    PendingActions pending;
    if (SendRequest(session, user_url(session, id), Operation::ReadBack, pending, err) != 0) {
      return -1;
    }
    const TextList none;
    // A user read back without a requiredActions list counts as having none, so pending_update is
    // false.
    const TextList& actions = pending.actions ? *pending.actions : none;
    // For example, a temporary password (permanent false) is kept only when UPDATE_PASSWORD is
    // listed, and a permanent one only when it is not.
    pending_update = std::find(actions.begin(), actions.end(), kUpdatePassword) != actions.end();
  }
  for (const LifecycleChange& change : changes) {
    bool kept = true;
    switch (change.kind) {
      case Kind::Join:
        // Each check uses the state read back now against the ID the change named.
        kept = now.groups.count(names.join[change.index].ID) != 0;
        break;
      case Kind::Leave:
        kept = now.groups.count(names.leave[change.index].ID) == 0;
        break;
      case Kind::Grant:
        kept = now.roles.count(names.grant[change.index].role.ID) != 0;
        break;
      case Kind::Revoke:
        kept = now.roles.count(names.revoke[change.index].role.ID) == 0;
        break;
      case Kind::Password:
        // A temporary password makes the user update it at the next login; a permanent one does
        // not.
        kept = *pending_update == !request.permanent;
        break;
      case Kind::Logout:
        // Any session found at the read-back, whenever it began, makes the logout unkept.
        kept = now.sessions == 0;
        break;
    }
    // Reported by the change's named text, as in the outcome lines.
    if (!kept) unkept.push_back(change.named);
  }
  return 0;
}

// A dry run's end: the log entry of what would change, then each change's line.
// who names the user as the entry does ("user alice (ID x)").
void show_lifecycle_plan(const std::string& who, const std::vector<LifecycleChange>& plan) {
  // For example, two changes log "Dry run for user alice (ID x), nothing sent: would change
  // groups: + /staff/dev; roles: + auditor".
  std::string entry = "Dry run for " + who + ", nothing sent: ";
  if (plan.empty()) entry += "no membership, role, password or session change";
  for (size_t i = 0; i < plan.size(); ++i) {
    entry += i == 0 ? "would change " : "; ";
    entry += plan[i].named;
  }
  log_line(entry);
  for (const LifecycleChange& change : plan) say(change.planned);
}

// Sends the changes in order and reads them back; a failed one stops the
// rest, and the output says which were applied, after done_first (a change
// applied before them, "" for none).
int apply_lifecycle(MergeRun& run, const std::string& id, const LifecycleRequest& request,
                    const ResolvedNames& names, const std::string& password,
                    const std::vector<LifecycleChange>& plan, const std::string& done_first,
                    Failure& failure) {
  // Stays 1 for a failed or unlogged change and becomes 128 + the signal on a stop.
  failure.exit_status = 1;
  for (size_t i = 0; i < plan.size(); ++i) {
    std::string err;
    // How many changes were applied, and which one failed (none when stopped).
    size_t applied = i;
    size_t failed = i;
    // Checked before each send, so a change already sent always finishes; failed stays SIZE_MAX so
    // no line says "failed:". For example, a stop before the second of three changes prints one
    // "applied:" and two "not applied:".
    if (int signal = stop_signal(); signal != 0) {
      failure.exit_status = 128 + signal;
      err = std::string("stopped by ") + stop_signal_name(signal);
      failed = SIZE_MAX;
    } else if (send(run, id, names, request, password, plan[i], err) != 0) {
    } else if (std::string unlogged; log_line(plan[i].entry, &unlogged) != 0) {
      // A change the audit trail lacks ends the user's changes there.
      err = "the change " + plan[i].named + " was applied but could not be logged: " + unlogged;
      // The change reached the server, so it counts as applied, and no change is marked as failed.
      applied = i + 1;
      failed = SIZE_MAX;
    } else {
      continue;
    }
    // For example, "user: create" shows that the user was created before these changes.
    if (!done_first.empty()) say("applied: " + done_first);
    for (const std::string& line : outcome_lines(plan, applied, failed)) say(line);
    failure.cause = err;
    return -1;
  }
  std::vector<std::string> unkept;
  // The read-back runs only after every change was sent and logged; a failed read-back still
  // reports that the changes went through.
  if (unkept_changes(run.session, id, request, names, plan, unkept, failure.cause) != 0) {
    failure.cause = "the changes were applied, but " + failure.cause;
    return -1;
  }
  if (unkept.empty()) return 0;
  // Each change the server dropped gets its own error line; the cause gives only their count.
  for (const std::string& line : unkept) report("Error: the server did not keep " + line);
  failure.cause = "the server accepted every change but did not keep " +
                  std::to_string(unkept.size()) + " of them";
  return -1;
}

// Wipes the new password however the run ends.
struct WipeOnExit {
  // Holds a reference, so the guarded string must outlive this object; run_lifecycle declares the
  // password first.
  std::string& secret;
  ~WipeOnExit() { wipe(secret); }
};

}  // namespace

std::string group_path_complaint(const std::string& path) {
  std::vector<std::string> segments;
  std::string err;
  // Only the split's error matters here; the segments are discarded.
  return split_group_path(path, segments, err) == 0 ? "" : err;
}

std::string conflict_of(const LifecycleRequest& request) {
  // Paths are compared in normal form, so "staff/dev/" to join and "/staff/dev" to leave conflict.
  std::string path = shared_name(normal_paths(request.join), normal_paths(request.leave));
  if (!path.empty()) return "-join and -leave both name the group " + path;
  // The defaulted == compares client and name, so a realm role and a client role of the same name
  // do not conflict; the first grant also found among the revokes is reported.
  for (const RoleAsk& role : request.grant) {
    if (std::find(request.revoke.begin(), request.revoke.end(), role) != request.revoke.end()) {
      return "-grant and -revoke both name the role " + role.name;
    }
  }
  return "";
}

int resolve_names(Session& session, const LifecycleRequest& request, ResolvedNames& names,
                  std::string& err) {
  // Cleared first, so that names reused from an earlier call keeps nothing from it.
  names = {};
  // Order: join, leave, grant, revoke; the first lookup that fails stops the rest.
  if (resolve_groups(session, request.join, names.join, err) != 0) return -1;
  if (resolve_groups(session, request.leave, names.leave, err) != 0) return -1;
  std::vector<ClientRef> clients;
  if (resolve_roles(session, request.grant, clients, names.grant, err) != 0) return -1;
  return resolve_roles(session, request.revoke, clients, names.revoke, err);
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
  // The index recorded is i, the group's or role's position in names, which send and
  // unkept_changes use to find it again.
  for (size_t i = 0; i < names.join.size(); ++i) {
    const std::string& path = names.join[i].PATH;
    if (holdings.groups.count(names.join[i].ID) != 0) {
      already.push_back(std::string(user).append(" is in group ").append(path).append(" already"));
      continue;
    }
    add(Kind::Join, i, "groups: + " + path, "groups: + " + path,
        std::string("Added ").append(named_user).append(" to group ").append(path));
  }
  for (size_t i = 0; i < names.leave.size(); ++i) {
    const std::string& path = names.leave[i].PATH;
    if (holdings.groups.count(names.leave[i].ID) == 0) {
      already.push_back(std::string(user).append(" is not in group ").append(path));
      continue;
    }
    add(Kind::Leave, i, "groups: - " + path, "groups: - " + path,
        std::string("Removed ").append(named_user).append(" from group ").append(path));
  }
  for (size_t i = 0; i < names.grant.size(); ++i) {
    const ResolvedRole& role = names.grant[i];
    if (holdings.roles.count(role.role.ID) != 0) {
      already.push_back(user + " has the " + role_named(role) + " already");
      continue;
    }
    std::string line = role_line(role, true);
    add(Kind::Grant, i, line, line, "Granted " + role_named(role) + " to " + named_user);
  }
  for (size_t i = 0; i < names.revoke.size(); ++i) {
    const ResolvedRole& role = names.revoke[i];
    if (holdings.roles.count(role.role.ID) == 0) {
      already.push_back(user + " does not have the " + role_named(role));
      continue;
    }
    std::string line = role_line(role, false);
    add(Kind::Revoke, i, line, line, "Revoked " + role_named(role) + " from " + named_user);
  }
  // A password change is always planned when asked; no holding can make it no change.
  if (request.set_password) {
    const char* kind = request.permanent ? "permanent" : "temporary";
    add(Kind::Password, 0, std::string("password: would be set (") + kind + ")",
        std::string("password: set (") + kind + ")",
        std::string("Set a ") + kind + " password for " + named_user);
  }
  // Planned even with no sessions. For example, 2 sessions give "sessions: 2 would be ended",
  // "sessions: end 2" and "Ended 2 sessions of user alice (ID x)".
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
    // For example, four changes with applied 2 and failed 2 give applied, applied, failed, not
    // applied; failed SIZE_MAX gives no "failed:" line.
    const char* said = i < applied ? "applied: " : i == failed ? "failed: " : "not applied: ";
    lines.push_back(said + changes[i].named);
  }
  return lines;
}

int change_user(MergeRun& run, const std::string& user, const LifecycleRequest& request,
                update::UserData* input, const std::string& password, MergeOutcome& outcome,
                Failure& failure) {
  failure.exit_status = 1;
  // A deletion goes alone: nothing is resolved, merged or planned beside it.
  if (request.remove) return delete_user(run, user, outcome, failure);
  ResolvedNames names;
  // Names resolve before anything is written, so a bad name changes nothing.
  if (resolve_names(run.session, request, names, failure.cause) != 0) {
    failure.cause += "; nothing was changed";
    return -1;
  }
  std::string id;
  bool created = false;
  // Starts true so that without create the user is always merged or looked up, never created.
  bool taken = true;
  if (request.create && UserNameTaken(run.session, user, taken, failure.cause) != 0) {
    failure.cause += "; nothing was changed";
    return -1;
  }
  Holdings holdings;
  // The name is free, so the user is created from input.
  if (!taken) {
    if (create_user(run, user, input, id, created, failure) != 0) {
      // With the user not created, every planned change is listed as not applied; holdings and id
      // are still empty here.
      if (!created) {
        // What the creation's failure left undone.
        std::vector<std::string> ignored;
        for (const LifecycleChange& change :
             plan_lifecycle(request, names, holdings, user, id, ignored)) {
          say("not applied: " + change.named);
        }
      } else {
        failure.cause +=
            "; the memberships, roles, password and sessions asked for were not changed";
      }
      return -1;
    }
    outcome.id = id;
  } else if (input != nullptr) {
    if (merge_user(run, user, std::move(*input), outcome, failure) != 0) {
      // The cause is extended only when merge_user set one.
      if (!failure.cause.empty()) {
        failure.cause +=
            "; the memberships, roles, password and sessions asked for were not changed";
      }
      return -1;
    }
    id = outcome.id;
  } else if (std::vector<update::UserData> users; find_user(run, user, users, id, failure) != 0) {
    return -1;
  }
  // A user not yet created in a dry run has nothing yet.
  if (taken || created) {
    if (read_holdings(run.session, id, request, names, holdings, failure.cause) != 0) {
      failure.cause += "; nothing more was changed";
      return -1;
    }
  }
  std::vector<std::string> already;
  std::vector<LifecycleChange> plan = plan_lifecycle(request, names, holdings, user, id, already);
  for (const std::string& line : already) warn("Warning: " + line + "; that is no change");
  // A run is unchanged when neither its record nor anything else changes.
  outcome.unchanged = taken && (input == nullptr || outcome.unchanged) && plan.empty();
  if (run.dry_run) {
    // A creation's dry run has told of the user already.
    if (taken || !plan.empty())
      show_lifecycle_plan(taken ? user_named(user, id) : "new user " + user, plan);
    return 0;
  }
  // When a change fails after a creation, "user: create" is printed first as applied.
  return apply_lifecycle(run, id, request, names, password, plan, created ? "user: create" : "",
                         failure);
}

int run_lifecycle(MergeRun& run, const std::string& user, const LifecycleRequest& request,
                  update::UserData* input) {
  std::string password;
  // Declared right after password, so the wipe runs on every return below, the fail_run ones
  // included.
  WipeOnExit wiped{password};
  SecretHold hidden;
  // A dry run sends no password, so it asks for none.
  if (request.set_password && !run.dry_run) {
    std::string err;
    if (read_password(user, "password", password, err) != 0) {
      return fail_run(1, "cannot read the new password: " + err + "; nothing was changed");
    }
    // An empty password is refused before any name is resolved or any change sent.
    if (password.empty()) return fail_run(1, "the new password is empty; nothing was changed");
    hidden.hold(password);
  }
  MergeOutcome outcome;
  Failure failure;
  if (change_user(run, user, request, input, password, outcome, failure) != 0) {
    return fail_run(failure);
  }
  return finish_run(0);
}

}  // namespace tavrin::merge
