#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrinClient/client.h"
#include "tavrinClient/user_fields.h"

namespace tavrin::merge {

// Merges the input record into the first fetched record, moving its values:
// each input attribute replaces the user's attribute of that name (a list of
// texts, numbers or true/false as the list of their texts, anything else as
// one text), the user name, first and last name and e-mail address are
// copied when not empty, and the flags and required actions when it holds them.
void fill_struct(std::vector<update::UserData>& users, update::UserData&& input);

// The ID of the first fetched record, the one the merged record is sent to.
int get_id(const std::vector<update::UserData>& users, std::string& id, std::string& err);

// Sends the merged record to the user's update URL; on -1 err has the cause.
int send_data(Session& session, BodySource& body, const std::string& id, std::string& err);

// What an input asks to change: which fields of update::kUserFields it sets
// (by their places there) and the attributes it names, in byte order and each
// once, as changes_of gives them.
struct Changes {
  std::array<bool, update::kUserFields.size()> fields{};
  std::vector<std::string> attributes;

  bool any() const;
};

Changes changes_of(const update::UserData& input);

// What an input sets, without the values: "fields NAME, ...; attributes NAME, ..."
// ("none" for either list when it is empty).
std::string update_summary(const Changes& changes);

// The fetched record's names, e-mail and the attributes the input set, copied
// from it, to tell what the update changes.
update::UserData changed_part(const Changes& changes, const update::UserData& merged);

// Tells, as the user is read back after the update, whether the server stored
// each attribute that the input set as merged sent it: the attributes read
// back are judged one at a time and not kept, so that a large record is not
// held twice. Of two with one name the later counts; null counts as none.
class StoredAttributes : public MemberSink {
 public:
  // Both are used until the check ends.
  StoredAttributes(const Changes& changes, const update::UserData& merged);
  bool take(std::string_view name, JsonReader& reader) override;
  // Whether the i-th attribute of the changes was stored as it was sent.
  bool stored(size_t i) const { return stored_[i]; }

 private:
  // The values the server keeps of the i-th attribute as sent; nullopt when
  // the merged record lacks it.
  std::optional<TextList> expected(size_t i) const;
  const Changes& changes_;
  const update::UserData& merged_;
  std::vector<bool> stored_;
};

// The lines naming each change that the stored record (read back after the
// update, its attributes judged by attributes) lacks; merged is the record
// that was sent.
std::vector<std::string> unstored_values(const Changes& changes, const update::UserData& merged,
                                         const update::UserData& stored,
                                         const StoredAttributes& attributes);

// One change of a dry run: the field's name or "attributes." and the
// attribute's, and the values before and after as JSON, "(none)" for a value
// the record lacks.
struct PlannedChange {
  std::string name;
  std::string before;
  std::string after;
  // The attribute's name; empty for a field.
  std::string attribute;
};

// The changes that sending merged would make to the fetched record before
// (which holds the fields and the attributes the input set, as fetched): the
// fields in field order, then the attributes by name, each attribute as the
// server would store it. A user name or e-mail address that differs in letter
// case only, which the server lowers, is no change. Only the first most
// changes are given.
std::vector<PlannedChange> planned_changes(const Changes& changes, const update::UserData& before,
                                           const update::UserData& merged, size_t most = SIZE_MAX);

// Why the realm's user profile would not store an attribute sent by an
// administrator; "" when it would. Under the policy ADMIN_VIEW, servers up
// to 24 store what an administrator sends and later ones drop it: view_stores
// tells which the server does.
std::string unstored_reason(const UserProfile& profile, const std::string& attribute,
                            bool view_stores);

// Whether a server of this version stores undeclared attributes that an
// administrator sends under the policy ADMIN_VIEW: up to 24 it does.
bool view_policy_stores(const std::string& version);

// A dry run's line: "NAME: BEFORE -> AFTER", and "  (not stored: WHY)" after it.
std::string plan_line(const PlannedChange& change, const std::string& unstored_why);

// Reads the user back by ID after an accepted update and reports, on standard
// output and in the log, every value the input set that the server did not
// store. -1 when one is missing or the user cannot be read back, with err set.
int check_stored(Session& session, const std::string& id, const Changes& changes,
                 const update::UserData& merged, std::string& err);

}  // namespace tavrin::merge
