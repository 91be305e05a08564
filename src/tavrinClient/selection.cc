/*
 * Chooses users for a report in four ways (by one field or attribute value, by free search or all
 * users, by membership of a group found by its path, and by holding a realm or client role
 * directly or through a group and its subgroups), reads the server's pages for each, and keeps of
 * each chosen user only the items asked for. Each Receive function builds a page-URL lambda and a
 * judge lambda and passes them to read_pages, with one Reading shared by every listing of the
 * selection, so the session's limits on records listed and bytes kept bound the sum of all of
 * them. After reading, in_report_order drops users read twice and sorts the rest by username, then
 * ID. The cause builders word the errors for a selection that finds nothing.
 */
#include "tavrinClient/selection.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tavrinClient/lifecycle.h"
#include "tavrinClient/reads.h"
#include "tavrinClient/search_fields.h"
#include "tavrinClient/url.h"
#include "tavrinClient/user_fields.h"
#include "unicode.h"

namespace tavrin {

namespace {

// The server takes a term apart at white space, quotes and, in a key, a
// colon; a backslash outside quotes is taken as it is.
bool needs_quotes(std::string_view text, bool key) {
  // An empty term is quoted so that it still reaches the server as a term: an empty value becomes
  // "".
  if (text.empty()) return true;
  // Only a key also needs quoting for a colon, since the colon parts key from value in an
  // attribute query.
  return text.find_first_of(key ? " \t\n\v\f\r\":" : " \t\n\v\f\r\"") != std::string_view::npos;
}

// Quoted text gets a backslash before each quote and backslash, so a"b becomes "a\"b"; unquoted
// text, backslashes included, is copied as it is.
void append_term(std::string_view text, bool key, std::string& out) {
  if (!needs_quotes(text, key)) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// The page's part of a query, after the query's other parameters or, with lead "?", alone.
std::string page_query(size_t first, char lead = '&') {
  // For first 100 this gives "&first=100&max=" and kPageSize; every listing asks for pages of the
  // same size.
  std::string query(1, lead);
  query += "first=";
  query += std::to_string(first);
  query += "&max=";
  query += std::to_string(kPageSize);
  return query;
}

// Why a record listed is not among the users chosen.
enum class Verdict : uint8_t { Chosen, Disabled, Other };

// An estimate of the memory a decoded value keeps, not its exact allocation: each value counts one
// Json, strings and numbers add their text, and each object member adds a string header and its
// key's length.
size_t json_bytes(const Json& value) {
  size_t bytes = sizeof(Json);
  if (value.is_string()) bytes += value.text().size();
  if (value.is_number()) bytes += value.number_text().size();
  if (value.is_array()) {
    for (const Json& element : value.elements()) bytes += json_bytes(element);
  }
  if (value.is_object()) {
    for (const Json::Member& member : value.members()) {
      bytes += sizeof(std::string) + member.first.size() + json_bytes(member.second);
    }
  }
  return bytes;
}

// The cause of a reading given up at the limit of records listed or, with
// bytes, of bytes kept; narrower tells how to choose fewer users.
std::string limit_cause(Operation op, bool bytes, size_t limit, const char* narrower) {
  // With op's name, bytes false and limit 5000 this reads "... failed: the server listed more than
  // 5000 records, the most a selection reads; narrow the selection (NARROWER)".
  std::string cause = operation_name(op);
  cause +=
      bytes ? " failed: the users chosen hold more than " : " failed: the server listed more than ";
  cause += std::to_string(limit);
  cause +=
      bytes ? " bytes of the items asked for, the most a selection keeps; ask for fewer items or "
            : " records, the most a selection reads; ";
  cause += "narrow the selection (";
  cause += narrower;
  cause += ')';
  return cause;
}

// A full page of records all read before: the server is not paging.
void warn_not_paging(size_t first) {
  warn("Warning: the server answered the page from record " + std::to_string(first) +
       " with records read before; the reading stops there");
}

// What the listings of one selection have read so far.
struct Reading {
  // The IDs read, by their hashes, each with the listing that read it last: a
  // hash shared by two IDs only miscounts the records set aside, as the users
  // chosen are told apart by in_report_order.
  std::unordered_map<size_t, size_t> seen;
  // Each call of read_pages takes the next number, so seen can tell an ID new to this listing from
  // one read only by an earlier listing.
  size_t listings = 0;
  // Every record received by every listing of the selection, set aside and repeated ones included.
  size_t listed = 0;
  // The estimated bytes, by held_bytes, of all users kept so far, repeats included until
  // in_report_order drops them.
  size_t held = 0;
  // The users set aside, by their verdicts, each counted once.
  size_t set_aside[3] = {};
};

// Reads the pages of a user listing until one holds fewer than a page's
// records, keeping of each user that judge chooses what wanted asks for, and
// counting the others (once each, however many listings of reading hold them)
// by their verdicts. A full page that brings no user not read before in this
// listing ends the reading too: the server is not paging. Past the session's
// limits of records listed or bytes kept by all the listings of reading the
// reading fails, its cause saying which and that narrower would help.
template <typename PageUrl, typename Judge>
int read_pages(Session& session, Operation op, const PageUrl& page_url,
               const std::set<std::string>& decoded, const Wanted& wanted, const Judge& judge,
               const char* narrower, std::vector<ChosenUser>& users, Reading& reading,
               std::string& err) {
  const HttpLimits& limits = session.http().limits();
  // Taken before the first page, so all pages of this listing share one number.
  const size_t listing = ++reading.listings;
  for (size_t first = 0;; first += kPageSize) {
    search::UserList page;
    // Unless every attribute is asked for, keep points at the decoded names only.
    page.keep = wanted.all_attributes ? nullptr : &decoded;
    page.sent = wanted.sent;
    page.state = wanted.state;
    if (SendRequest(session, page_url(first), op, page, err) != 0) return -1;
    // Counted before any judging, so records set aside or read twice still count toward the listed
    // limit.
    reading.listed += page.users.size();
    size_t added = 0;
    for (search::UserData& user : page.users) {
      // The ID is checked before it is hashed or kept; a failing check ends the whole selection.
      if (check_user_id(user.ID, user.USERNAME, op, err) != 0) return -1;
      // An ID read by an earlier listing is still added here when this listing first meets it:
      // seen at 1 and now met in listing 2, it counts and is marked 2, and a second meeting in
      // listing 2 adds nothing.
      auto [it, fresh] = reading.seen.try_emplace(std::hash<std::string>{}(user.ID), listing);
      if (fresh || it->second != listing) ++added;
      it->second = listing;
      Verdict verdict = judge(user);
      if (verdict != Verdict::Chosen) {
        // Only a record whose ID no listing read before is counted, so a disabled user in two
        // groups counts once.
        if (fresh) ++reading.set_aside[static_cast<size_t>(verdict)];
        continue;
      }
      // A user in two listings is pushed twice here; in_report_order keeps one.
      users.push_back(chosen_part(std::move(user), wanted));
      reading.held += held_bytes(users.back());
    }
    // Limits are checked once a page is read, so a reading can pass a limit by up to one page
    // before it fails.
    if (reading.listed > limits.listed_records) {
      err = limit_cause(op, false, limits.listed_records, narrower);
      return -1;
    }
    if (reading.held > limits.kept_bytes) {
      err = limit_cause(op, true, limits.kept_bytes, narrower);
      return -1;
    }
    // A short page is the last one, the normal end of a listing.
    if (page.users.size() < kPageSize) break;
    // A full page with nothing new to this listing means the server ignores first; without this
    // stop the loop would never end.
    if (added == 0) {
      warn_not_paging(first);
      break;
    }
  }
  return 0;
}

// Reads the pages of a group listing as read_pages reads a user listing,
// adding each group once to groups; a group without a usable ID fails it.
template <typename PageUrl>
int read_group_pages(Session& session, Operation op, const PageUrl& page_url, const char* narrower,
                     std::vector<FoundGroup>& groups, Reading& reading, std::string& err) {
  const HttpLimits& limits = session.http().limits();
  // Local to this listing: a group met again in a later listing reaches groups again, and callers
  // skip repeats.
  std::unordered_set<std::string> listed;
  for (size_t first = 0;; first += kPageSize) {
    std::vector<FoundGroup> page;
    if (SendRequest(session, page_url(first), op, page, err) != 0) return -1;
    // Groups count toward the same listed-records limit as users, through the shared Reading.
    reading.listed += page.size();
    size_t added = 0;
    for (FoundGroup& group : page) {
      // One group without a usable ID fails the whole reading, not just that record.
      if (!usable_id(group.ID)) {
        log_line("Error: the group record has no usable ID");
        err = std::string(operation_name(op)) + " failed: the group ID \"" + group.ID +
              "\" names no single group";
        return -1;
      }
      // A group repeated within this listing is skipped and not counted as added.
      if (!listed.insert(group.ID).second) continue;
      ++added;
      groups.push_back(std::move(group));
    }
    if (reading.listed > limits.listed_records) {
      err = limit_cause(op, false, limits.listed_records, narrower);
      return -1;
    }
    // Stops as read_pages does: a short page, or a full page with no new group.
    if (page.size() < kPageSize) return 0;
    if (added == 0) {
      warn_not_paging(first);
      return 0;
    }
  }
}

// Each user once, as first read, then in the order of the report.
void in_report_order(std::vector<ChosenUser>& users) {
  // The stable sort keeps the first-read copy first among equal IDs, so unique keeps that copy.
  std::stable_sort(users.begin(), users.end(),
                   [](const ChosenUser& a, const ChosenUser& b) { return a.ID < b.ID; });
  users.erase(std::unique(users.begin(), users.end(),
                          [](const ChosenUser& a, const ChosenUser& b) { return a.ID == b.ID; }),
              users.end());
  // IDs are unique after unique, so username with ID as tie-break gives one order even though sort
  // is not stable.
  std::sort(users.begin(), users.end(), [](const ChosenUser& a, const ChosenUser& b) {
    return a.USERNAME != b.USERNAME ? a.USERNAME < b.USERNAME : a.ID < b.ID;
  });
}

// " (N disabled WHATs)", when there are any, at the end of a cause.
void append_disabled_count(size_t disabled, const char* what, std::string& cause) {
  // With 1 and "user" this appends " (1 disabled user)"; with 3, " (3 disabled users)".
  if (disabled == 0) return;
  cause += " (";
  cause += std::to_string(disabled);
  cause += " disabled ";
  cause += what;
  cause += disabled == 1 ? ")" : "s)";
}

std::string records(size_t count) {
  // records(1) gives "1 record", records(2) gives "2 records".
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

}  // namespace

int parse_where(const std::string& text, Where& where, std::string& err) {
  size_t eq = text.find('=');
  // Rejects a text with no '=', an empty key ("=x") and an empty value ("k="); only the first '='
  // splits, so "a=b=c" gives key a and value "b=c".
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
    err =
        "want KEY=VALUE: a field (email, firstName, lastName, username) or an attribute, "
        "and the value it must have";
    return -1;
  }
  where.key = text.substr(0, eq);
  where.value = text.substr(eq + 1);
  where.field.clear();
  std::string upper = upper_case(where.key);
  // A condition names a field the user sets in any letter case.
  for (const update::UserField& field : update::kUserFields) {
    // Only fields the user sets count, matched in any letter case; where.field takes the field's
    // own spelling, and an unmatched key stays an attribute.
    if (field.source == update::FieldSource::Input && upper == upper_case(field.key)) {
      where.field = field.key;
    }
  }
  return 0;
}

int split_group_path(const std::string& path, std::vector<std::string>& segments,
                     std::string& err) {
  // Cleared first; a failing path may leave the segments before the bad one here.
  segments.clear();
  std::string_view rest = path;
  // One leading and one trailing slash are dropped, so "/staff/dev/" and "staff/dev" give the same
  // segments; "//" leaves nothing and fails.
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) {
    err = "want the path of a group, as /staff/dev or staff";
    return -1;
  }
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    // An empty segment from "a//b" fails, as do "." and "..", which a URL path could read as
    // moves.
    if (segment.empty() || segment == "." || segment == "..") {
      err = "a group path names each group between single \"/\", none of them \".\" or \"..\"";
      return -1;
    }
    segments.emplace_back(segment);
    if (slash == std::string_view::npos) return 0;
    rest.remove_prefix(slash + 1);
  }
}

std::string joined_group_path(const std::vector<std::string>& segments) {
  // Each segment gets a leading slash: {"staff","dev"} gives "/staff/dev", and no segments give
  // "".
  std::string path;
  for (const std::string& segment : segments) {
    path += '/';
    path += segment;
  }
  return path;
}

// Key dept and value R&D lab give dept:"R&D lab"; the caller then escapes the whole term for the
// URL.
std::string attribute_query(const std::string& key, const std::string& value) {
  std::string query;
  append_term(key, true, query);
  query += ':';
  append_term(value, false, query);
  return query;
}

std::string where_page_url(const std::string& endpoint, const std::string& realm,
                           const Where& where, size_t first, bool include_disabled) {
  std::string url = realm_url(endpoint, realm);
  // An attribute goes in the q query term; a user field goes as its own parameter with the value
  // escaped.
  if (where.field.empty()) {
    url += "/users?q=";
    append_query_escaped(attribute_query(where.key, where.value), url);
  } else {
    url += "/users?";
    url += where.field;
    url += '=';
    append_query_escaped(where.value, url);
  }
  // enabled=true is sent only when disabled users are excluded; the judge still sets aside
  // disabled users and inexact matches the server lists.
  url += include_disabled ? "&exact=true" : "&exact=true&enabled=true";
  url += page_query(first);
  return url;
}

std::string listing_page_url(const std::string& endpoint, const std::string& realm,
                             const std::string& search, size_t first, bool include_disabled) {
  std::string url = realm_url(endpoint, realm);
  url += "/users?";
  // An empty search text lists every user of the realm.
  if (!search.empty()) {
    url += "search=";
    append_query_escaped(search, url);
    url += '&';
  }
  // Asks for full records, which the attributes and account state are read from.
  url += "briefRepresentation=false";
  if (!include_disabled) url += "&enabled=true";
  url += page_query(first);
  return url;
}

std::string group_path_url(const std::string& endpoint, const std::string& realm,
                           const std::vector<std::string>& segments) {
  std::string url = realm_url(endpoint, realm);
  url += "/group-by-path";
  // Segments are escaped one by one between the slashes that part them.
  for (const std::string& segment : segments) {
    url += '/';
    url += path_escape(segment);
  }
  return url;
}

namespace {

// The admin URL of a group, then one of its listings.
std::string group_listing_url(const std::string& endpoint, const std::string& realm,
                              const std::string& group_id, std::string_view listing) {
  std::string url = realm_url(endpoint, realm);
  url += "/groups/";
  url += path_escape(group_id);
  url += listing;
  return url;
}

}  // namespace

std::string members_page_url(const std::string& endpoint, const std::string& realm,
                             const std::string& group_id, size_t first) {
  return group_listing_url(endpoint, realm, group_id, "/members?briefRepresentation=false") +
         page_query(first);
}

std::string role_users_page_url(const std::string& role_url, size_t first) {
  return role_url + "/users?briefRepresentation=false" + page_query(first);
}

std::string role_groups_page_url(const std::string& role_url, size_t first) {
  // The group listings take no other parameter, so the page query leads with '?'.
  return role_url + "/groups" + page_query(first, '?');
}

std::string subgroups_page_url(const std::string& endpoint, const std::string& realm,
                               const std::string& group_id, size_t first) {
  return group_listing_url(endpoint, realm, group_id, "/children") + page_query(first, '?');
}

bool where_matches(const search::UserData& user, const Where& where) {
  // For a named field, the SearchField with the same key gives the record's text, compared by the
  // field's own rule; a field with no such entry falls through to the attribute test.
  if (const update::UserField* field = update::user_field(where.field)) {
    for (const search::SearchField& text : search::kSearchFields) {
      if (text.key == field->key) {
        return update::server_equal(field->compare, user.*text.text, where.value);
      }
    }
  }
  // An attribute matches only as a JSON array holding a string exactly equal to the value; a
  // missing attribute, a non-array or non-string values never match.
  if (!user.ATTRIBUTES) return false;
  auto it = user.ATTRIBUTES->find(where.key);
  if (it == user.ATTRIBUTES->end() || !it->second.is_array()) return false;
  const Json::List& values = it->second.elements();
  return std::any_of(values.begin(), values.end(), [&where](const Json& value) {
    return value.is_string() && value.text() == where.value;
  });
}

Wanted wanted_of(const std::set<std::string>& requested, bool sent) {
  Wanted wanted;
  wanted.sent = sent;
  for (const std::string& name : requested) {
    // Keywords are compared as given, before upper-casing: "enabled" asks for state, while
    // "Enabled" goes on to be taken as an attribute.
    if (search::keyword_of(name) != nullptr) {
      wanted.state = true;
      continue;
    }
    if (name == search::kAllAttributes) {
      wanted.all_attributes = true;
      continue;
    }
    // The roles are read beside the record, so they ask for nothing here.
    if (name == search::kRoles) continue;
    std::string upper = upper_case(name);
    if (upper == "ATTRIBUTES") continue;
    // Field names match in any case, as "email" does EMAIL; any other name is an attribute, kept
    // in its own case.
    int field = search::search_field_index(upper);
    if (field >= 0) {
      wanted.fields[static_cast<size_t>(field)] = true;
    } else {
      wanted.attributes.insert(name);
    }
  }
  return wanted;
}

ChosenUser chosen_part(search::UserData&& user, const Wanted& wanted) {
  ChosenUser chosen;
  // ID and USERNAME are always kept, as in_report_order and the count of bytes need them.
  chosen.ID = std::move(user.ID);
  chosen.USERNAME = std::move(user.USERNAME);
  for (size_t i = 0; i < search::kSearchFields.size(); ++i) {
    if (!wanted.fields[i]) continue;
    std::string& text = user.*search::kSearchFields[i].text;
    // With sent, each wanted field keeps the server's JSON value if the record has one; without
    // sent, only fields from index 2 on are kept, and only when not empty, since ID and USERNAME
    // are kept above.
    if (wanted.sent && user.SENT[i]) {
      chosen.fields.emplace_back(static_cast<uint8_t>(i), std::move(*user.SENT[i]));
    } else if (!wanted.sent && i >= 2 && !text.empty()) {
      chosen.fields.emplace_back(static_cast<uint8_t>(i), Json(std::move(text)));
    }
  }
  if (user.ATTRIBUTES) {
    if (!wanted.all_attributes) {
      // Attributes not asked for are dropped here, which also drops a condition's attribute
      // decoded only for matching.
      std::erase_if(*user.ATTRIBUTES, [&wanted](const JsonMap::value_type& attribute) {
        return wanted.attributes.count(attribute.first) == 0;
      });
    }
    chosen.ATTRIBUTES = std::move(user.ATTRIBUTES);
  }
  // The account state is moved only when a keyword asked for it.
  if (wanted.state) chosen.STATE = std::move(user.STATE);
  return chosen;
}

// Undoes chosen_part into a record.
search::UserData unpacked(ChosenUser&& chosen, bool sent) {
  search::UserData user;
  user.ID = std::move(chosen.ID);
  user.USERNAME = std::move(chosen.USERNAME);
  for (auto& [i, value] : chosen.fields) {
    std::string& text = user.*search::kSearchFields[i].text;
    // With sent the text is copied, because the same value is moved into SENT on the next line;
    // without sent it is moved.
    if (i >= 2 && value.is_string()) text = sent ? value.text() : std::move(value.text());
    if (sent) user.SENT[i] = std::move(value);
  }
  user.ATTRIBUTES = std::move(chosen.ATTRIBUTES);
  // Enabled comes back only from a kept state.
  if (chosen.STATE) user.Enabled = chosen.STATE->Enabled;
  user.STATE = std::move(chosen.STATE);
  return user;
}

size_t held_bytes(const ChosenUser& chosen) {
  size_t bytes = sizeof(ChosenUser) + chosen.ID.size() + chosen.USERNAME.size();
  for (const auto& field : chosen.fields) bytes += sizeof(field) + json_bytes(field.second);
  if (chosen.STATE) {
    bytes += sizeof(search::AccountState);
    // Of the state beyond its own size, only the two JSON items are counted.
    for (const std::optional<Json>* state :
         {&chosen.STATE->CREATED, &chosen.STATE->REQUIRED_ACTIONS}) {
      if (*state) bytes += json_bytes(**state);
    }
  }
  if (chosen.ATTRIBUTES) {
    // A map node holds its key and value beside its links.
    for (const auto& [name, value] : *chosen.ATTRIBUTES) {
      bytes += 4 * sizeof(void*) + sizeof(std::string) + name.size() + json_bytes(value);
    }
  }
  return bytes;
}

int ReceiveUsersWhere(Session& session, const Where& where, const std::set<std::string>& requested,
                      std::vector<ChosenUser>& users, std::string& err, bool sent,
                      bool include_disabled) {
  users.clear();
  std::set<std::string> decoded = requested;
  // A condition on an attribute needs that attribute decoded for where_matches even when the
  // report does not ask for it.
  if (where.field.empty()) decoded.insert(where.key);
  auto page_url = [&](size_t first) {
    return where_page_url(session.endpoint(), session.realm(), where, first, include_disabled);
  };
  auto judge = [&where, include_disabled](const search::UserData& user) {
    // Disabled is judged before the match, so a disabled user that also fails the condition counts
    // as disabled.
    if (!user.Enabled && !include_disabled) return Verdict::Disabled;
    return where_matches(user, where) ? Verdict::Chosen : Verdict::Other;
  };
  Reading reading;
  // Wanted is built from requested, not decoded, so the condition's attribute is not kept unless
  // asked for.
  if (read_pages(session, Operation::UserSearch, page_url, decoded, wanted_of(requested, sent),
                 judge, "a -where condition that fewer users meet", users, reading, err) != 0)
    return -1;
  in_report_order(users);
  size_t disabled = reading.set_aside[static_cast<size_t>(Verdict::Disabled)];
  size_t others = reading.set_aside[static_cast<size_t>(Verdict::Other)];
  if (disabled > 0) {
    // Both warnings tell what was set aside, since each of these records came back from a search
    // for this very condition.
    warn("Warning: the search answer holds " + records(disabled) +
         (disabled == 1 ? " of a disabled user; it is set aside"
                        : " of disabled users; they are set aside"));
  }
  if (others > 0) {
    std::string line = "Warning: the search answer holds ";
    line += records(others);
    line += " whose ";
    line += where.field.empty() ? where.key : where.field;
    line += " is not exactly ";
    line += where.value;
    line += others == 1 ? "; it is set aside" : "; they are set aside";
    warn(line);
  }
  return 0;
}

int ReceiveGroupByPath(Session& session, const std::vector<std::string>& segments,
                       FoundGroup& group, std::string& err) {
  const std::string path = joined_group_path(segments);
  AnswerText body;
  long status = 0;
  if (fetch_body(session, group_path_url(session.endpoint(), session.realm(), segments),
                 Operation::GroupByPath, body, err, &status) != 0) {
    // Only a 404 is reworded as no such group; any other failure keeps the cause fetch_body gave.
    if (status == 404) err = no_group_cause(path, session.realm());
    return -1;
  }
  if (decode_answer(body, Operation::GroupByPath, group, err) != 0) return -1;
  if (!usable_id(group.ID)) {
    log_line("Error: the group record has no usable ID");
    err = "group lookup by path failed: the group ID \"" + group.ID;
    err += "\" names no single group";
    return -1;
  }
  // Another group than the one asked for is never taken for it.
  if (group.PATH != path) {
    log_line("Error: the server answered with another group");
    err = "group lookup by path failed: the server answered with the group at \"" + group.PATH;
    err += "\" for ";
    err += path;
    return -1;
  }
  return 0;
}

int ReceiveGroupMembers(Session& session, const std::vector<std::string>& segments,
                        const std::set<std::string>& requested, std::vector<ChosenUser>& users,
                        size_t& disabled, std::string& err, bool sent, bool include_disabled) {
  users.clear();
  // Zeroed first, so a failing call leaves no count from an earlier one.
  disabled = 0;
  FoundGroup group;
  // The group is found by its path first; its ID then names the member pages.
  if (ReceiveGroupByPath(session, segments, group, err) != 0) return -1;
  auto page_url = [&](size_t first) {
    return members_page_url(session.endpoint(), session.realm(), group.ID, first);
  };
  auto judge = [include_disabled](const search::UserData& user) {
    return user.Enabled || include_disabled ? Verdict::Chosen : Verdict::Disabled;
  };
  Reading reading;
  if (read_pages(session, Operation::GroupMembers, page_url, requested, wanted_of(requested, sent),
                 judge, "a group with fewer members", users, reading, err) != 0)
    return -1;
  in_report_order(users);
  disabled = reading.set_aside[static_cast<size_t>(Verdict::Disabled)];
  return 0;
}

int ReceiveListedUsers(Session& session, const std::string& search,
                       const std::set<std::string>& requested, std::vector<ChosenUser>& users,
                       size_t& disabled, std::string& err, bool sent, bool include_disabled) {
  users.clear();
  auto page_url = [&](size_t first) {
    return listing_page_url(session.endpoint(), session.realm(), search, first, include_disabled);
  };
  // The server may list disabled users all the same.
  auto judge = [include_disabled](const search::UserData& user) {
    return user.Enabled || include_disabled ? Verdict::Chosen : Verdict::Disabled;
  };
  Reading reading;
  // Without a search text all users are listed, so the advice names the narrower options instead.
  const char* narrower = search.empty() ? "-where, -group or -search instead of -all"
                                        : "a -search text that fewer users meet";
  if (read_pages(session, Operation::UserSearch, page_url, requested, wanted_of(requested, sent),
                 judge, narrower, users, reading, err) != 0)
    return -1;
  in_report_order(users);
  disabled = reading.set_aside[static_cast<size_t>(Verdict::Disabled)];
  return 0;
}

int ReceiveRoleHolders(Session& session, const RoleName& role,
                       const std::set<std::string>& requested, std::vector<ChosenUser>& users,
                       size_t& disabled, std::string& err, bool sent, bool include_disabled) {
  users.clear();
  disabled = 0;
  // Ends as the realm URL then /roles/NAME for a realm role, or /clients/ID/roles/NAME for a
  // client role.
  std::string role_url = realm_url(session.endpoint(), session.realm());
  RoleRef found;
  if (role.client.empty()) {
    if (ReceiveRealmRole(session, role.name, found, err) != 0) return -1;
  } else {
    ClientRef client;
    if (ReceiveClient(session, role.client, client, err) != 0 ||
        ReceiveClientRole(session, client, role.name, found, err) != 0) {
      return -1;
    }
    role_url += "/clients/";
    role_url += path_escape(client.ID);
  }
  role_url += "/roles/";
  // The role's name as the server returned it is used, not the name as asked.
  role_url += path_escape(found.NAME);
  const Wanted wanted = wanted_of(requested, sent);
  auto judge = [include_disabled](const search::UserData& user) {
    return user.Enabled || include_disabled ? Verdict::Chosen : Verdict::Disabled;
  };
  const char* narrower = "a role that fewer users hold";
  // One Reading across the direct listing, the group listings and every member listing, so the
  // limits bound the role's whole reading.
  Reading reading;
  auto direct = [&role_url](size_t first) { return role_users_page_url(role_url, first); };
  if (read_pages(session, Operation::RoleUsers, direct, requested, wanted, judge, narrower, users,
                 reading, err) != 0)
    return -1;
  std::vector<FoundGroup> groups;
  auto holding = [&role_url](size_t first) { return role_groups_page_url(role_url, first); };
  // The groups holding the role directly are read after the direct holders; their members and
  // subgroups follow below.
  if (read_group_pages(session, Operation::RoleGroups, holding, narrower, groups, reading, err) !=
      0)
    return -1;
  // The groups that hold the role, then their subgroups as they are listed, each read once:
  // the members of a subgroup hold what its parents hold.
  std::unordered_set<std::string> visited;
  // groups grows as subgroups are appended, so it is walked by index to the end of what has been
  // added.
  for (size_t i = 0; i < groups.size(); ++i) {
    // A copy, since appending subgroups can move the vector's elements and leave a reference
    // dangling.
    const std::string id = groups[i].ID;
    // A group reached by two paths, or listed twice, has its members read once.
    if (!visited.insert(id).second) continue;
    auto members = [&session, &id](size_t first) {
      return members_page_url(session.endpoint(), session.realm(), id, first);
    };
    if (read_pages(session, Operation::GroupMembers, members, requested, wanted, judge, narrower,
                   users, reading, err) != 0)
      return -1;
    // A listing that counted no subgroups spares the request for them.
    if (groups[i].SUBGROUPS == 0) continue;
    auto children = [&session, &id](size_t first) {
      return subgroups_page_url(session.endpoint(), session.realm(), id, first);
    };
    if (read_group_pages(session, Operation::GroupChildren, children, narrower, groups, reading,
                         err) != 0)
      return -1;
  }
  in_report_order(users);
  disabled = reading.set_aside[static_cast<size_t>(Verdict::Disabled)];
  return 0;
}

std::string no_holder_cause(const RoleName& role, const std::string& realm, size_t disabled,
                            bool include_disabled) {
  // For a realm role named admin this reads "no enabled user holds the realm role admin directly
  // or through a group in realm R", then " (2 disabled users)" when two were set aside.
  std::string cause = include_disabled ? "no user holds the " : "no enabled user holds the ";
  if (role.client.empty()) {
    cause += "realm role ";
    cause += role.name;
  } else {
    cause += "role ";
    cause += role.name;
    cause += " of client ";
    cause += role.client;
  }
  cause += " directly or through a group in realm ";
  cause += realm;
  append_disabled_count(disabled, "user", cause);
  return cause;
}

std::string no_match_cause(const Where& where, const std::string& realm, bool include_disabled) {
  std::string cause = include_disabled ? "no user with " : "no enabled user with ";
  // The key is shown as typed, not as the field's own spelling.
  cause += where.key;
  cause += '=';
  cause += where.value;
  cause += " in realm ";
  cause += realm;
  return cause;
}

std::string no_group_cause(const std::string& path, const std::string& realm) {
  std::string cause = "no group at path ";
  cause += path;
  cause += " in realm ";
  cause += realm;
  cause +=
      "; a path names each group from the top level down, in its own letter case, as "
      "/staff/dev";
  return cause;
}

std::string no_listed_cause(const std::string& search, const std::string& realm, size_t disabled,
                            bool include_disabled) {
  // With an empty search this reads "no enabled user in realm R".
  std::string cause = include_disabled ? "no user" : "no enabled user";
  if (!search.empty()) {
    cause += " found by the search ";
    cause += search;
  }
  cause += " in realm ";
  cause += realm;
  append_disabled_count(disabled, "user", cause);
  return cause;
}

std::string no_member_cause(const std::string& path, const std::string& realm, size_t disabled,
                            bool include_disabled) {
  // Disabled members are counted as "member", as in " (1 disabled member)".
  std::string cause = include_disabled ? "no member in group " : "no enabled member in group ";
  cause += path;
  cause += " of realm ";
  cause += realm;
  append_disabled_count(disabled, "member", cause);
  return cause;
}

}  // namespace tavrin
