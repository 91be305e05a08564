/*
 * Turns a decoded input into a change of the user record the search returned and checks what the
 * server kept. fill_struct lays the input over the first record found, get_id takes that record's
 * ID, and send_data PUTs the result to the user's URL. changes_of must read the input before
 * fill_struct, which empties the input's attribute map. The Changes it records drive
 * update_summary, the dry-run listing of planned_changes and plan_line, and check_stored. After an
 * update, check_stored reads the user back: StoredAttributes compares the input's attributes as
 * the reader meets them, and unstored_values lists each value the server dropped.
 */
#include "tavrin-merge/user-service.h"

#include <algorithm>

#include "tavrinClient/records.h"
#include "tavrinClient/url.h"
#include "unicode.h"

namespace tavrin::merge {

namespace {

// The common head of every unstored-attribute line; check_stored matches it as a prefix to tell
// attribute lines from field lines.
constexpr std::string_view kUnstoredAttribute = "Error: the server did not store attribute ";

bool is_scalar(const Json& value) {
  return value.is_string() || value.is_number() || value.is_boolean();
}

// The server's form of an attribute: a list of texts. A list of texts,
// numbers or true/false becomes the list of their texts; anything else
// (a list holding lists, maps or null, or a single value) one text.
Json attribute_value(Json&& value) {
  if (!value.is_array()) return Json(value_as_text(value));
  // Every element is checked before any is converted, so a mixed list such as [1, [2]] becomes one
  // text as a whole rather than being half converted.
  for (const Json& e : value.elements()) {
    if (!is_scalar(e)) return Json(value_as_text(value));
  }
  for (Json& e : value.elements()) {
    // Strings stay as they are; numbers and booleans are replaced in place by their value_as_text.
    if (!e.is_string()) e = Json(value_as_text(e));
  }
  return std::move(value);
}

// The values the server keeps of an attribute value as sent: a list of texts
// without its empty texts, a text as a one-value list (none when empty).
TextList kept_values(const Json& sent) {
  TextList out;
  // For example ["a", "", "b"] keeps {"a", "b"}, and "" keeps nothing, so the read-back is then
  // expected to hold no value.
  if (sent.is_array()) {
    for (const Json& e : sent.elements()) {
      std::string text = value_as_text(e);
      if (!text.empty()) out.push_back(text);
    }
  } else {
    std::string text = value_as_text(sent);
    if (!text.empty()) out.push_back(text);
  }
  return out;
}

// Whether a value read back (null for none) is the one expected.
bool stored_as(const Json* stored, const TextList& expected) {
  // No value read back matches only an expectation of no values.
  if (stored == nullptr) return expected.empty();
  // Count and order must both match, and a list holding a non-text never matches.
  if (!stored->is_array() || stored->elements().size() != expected.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    const Json& e = stored->elements()[i];
    if (!e.is_string() || e.text() != expected[i]) return false;
  }
  return true;
}

const char kNone[] = "(none)";

std::string json_text(const Json& value) {
  std::string out;
  write_json(value, out);
  return out;
}

std::string field_text(const update::UserField& field, const update::UserData& record,
                       bool missing) {
  // missing makes the shown value "(none)" even when field_value would give one.
  std::optional<Json> value = missing ? std::nullopt : update::field_value(field, record);
  return value ? json_text(*value) : kNone;
}

// The texts of an attribute as the server sent it; nullopt for anything but a list of texts.
std::optional<TextList> fetched_texts(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  TextList out;
  for (const Json& e : value.elements()) {
    // One non-text element makes the fetched value unlike any planned list, so planned_changes
    // always shows it as changing.
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.text());
  }
  return out;
}

}  // namespace

void fill_struct(std::vector<update::UserData>& users, update::UserData&& input) {
  // With no record found there is nothing to merge into, and the input is left as it was.
  if (users.empty()) return;
  update::UserData& user = users.front();
  if (input.ATTRIBUTES && !input.ATTRIBUTES->empty()) {
    if (!user.ATTRIBUTES) user.ATTRIBUTES.emplace();
    // The input's entries move over whole, so that a large input is never held twice.
    JsonMap& from = *input.ATTRIBUTES;
    while (!from.empty()) {
      // Extracting nodes empties the input's map as it goes, which is why changes_of has to run
      // before this.
      JsonMap::node_type entry = from.extract(from.begin());
      entry.mapped() = attribute_value(std::move(entry.mapped()));
      auto placed = user.ATTRIBUTES->insert(std::move(entry));
      // When the user already has the name, insert leaves the node unplaced and the input's
      // converted value replaces the record's.
      if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
    }
  }
  for (const update::UserField& field : update::kUserFields) {
    // Only fields the input gives are moved; the others keep their fetched values.
    if (update::gives(field, input)) update::move_field(field, input, user);
  }
}

int get_id(const std::vector<update::UserData>& users, std::string& id, std::string& err) {
  id.clear();
  if (users.empty()) {
    log_line("UserData is empty");
    err = "the server's answer to the user search holds no user record";
    return -1;
  }
  // Without an ID (or with "." or "..") the update would go to the users collection or the realm.
  if (!usable_id(users.front().ID)) {
    log_line("Error: the user record has no ID");
    err = "the user record from the server has no ID";
    return -1;
  }
  // Only the first record is used, as in fill_struct.
  id = users.front().ID;
  return 0;
}

int send_data(Session& session, BodySource& body, const std::string& id, std::string& err) {
  std::string url = user_url(session, id);
  return PutData(session, url, body, err);
}

std::string update_summary(const Changes& changes) {
  std::string fields;
  // Field keys come in kUserFields order and attributes in the order changes_of recorded: an input
  // setting only attributes dept and team gives "fields none; attributes dept, team".
  for (size_t i = 0; i < update::kUserFields.size(); ++i) {
    if (!changes.fields[i]) continue;
    if (!fields.empty()) fields += ", ";
    fields += update::kUserFields[i].key;
  }
  std::string attributes;
  for (const std::string& name : changes.attributes) {
    if (!attributes.empty()) attributes += ", ";
    attributes += name;
  }
  return "fields " + (fields.empty() ? "none" : fields) + "; attributes " +
         (attributes.empty() ? "none" : attributes);
}

bool Changes::any() const {
  for (bool set : fields) {
    if (set) return true;
  }
  return !attributes.empty();
}

Changes changes_of(const update::UserData& input) {
  Changes c;
  for (size_t i = 0; i < update::kUserFields.size(); ++i) {
    // fields is indexed like kUserFields, which update_summary, planned_changes and
    // unstored_values rely on.
    c.fields[i] = update::gives(update::kUserFields[i], input);
  }
  if (input.ATTRIBUTES) {
    for (const auto& entry : *input.ATTRIBUTES) c.attributes.push_back(entry.first);
  }
  return c;
}

update::UserData changed_part(const Changes& changes, const update::UserData& merged) {
  update::UserData part;
  for (const update::UserField& field : update::kUserFields) {
    // Every field is copied, not only the changed ones; only the attributes are narrowed to those
    // the input named.
    update::copy_field(field, merged, part);
  }
  if (merged.ATTRIBUTES) {
    // An empty map is made whenever the merged record has one, even if none of the named
    // attributes is found in it.
    part.ATTRIBUTES.emplace();
    for (const std::string& name : changes.attributes) {
      auto it = merged.ATTRIBUTES->find(name);
      if (it != merged.ATTRIBUTES->end()) part.ATTRIBUTES->insert(*it);
    }
  }
  return part;
}

StoredAttributes::StoredAttributes(const Changes& changes, const update::UserData& merged)
    : changes_(changes), merged_(merged), stored_(changes.attributes.size()) {
  // An attribute not read back is stored only when it was sent without values.
  for (size_t i = 0; i < stored_.size(); ++i) {
    std::optional<TextList> values = expected(i);
    // An attribute sent as "" or [""] therefore starts as stored, while one sent with values
    // starts as unstored until take sees it.
    stored_[i] = !values || stored_as(nullptr, *values);
  }
}

std::optional<TextList> StoredAttributes::expected(size_t i) const {
  // nullopt, meaning nothing to check, when the merged record lacks the attribute.
  if (!merged_.ATTRIBUTES) return std::nullopt;
  auto sent = merged_.ATTRIBUTES->find(changes_.attributes[i]);
  if (sent == merged_.ATTRIBUTES->end()) return std::nullopt;
  return kept_values(sent->second);
}

bool StoredAttributes::take(std::string_view name, JsonReader& reader) {
  const std::vector<std::string>& names = changes_.attributes;
  // The binary search needs changes.attributes in ascending order; a name the input did not change
  // is skipped unread.
  auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) return reader.skip();
  const size_t i = static_cast<size_t>(at - names.begin());
  Json value;
  if (!reader.read(value)) return false;
  std::optional<TextList> values = expected(i);
  // A null read back counts as no value, just like an absent key.
  stored_[i] = !values || stored_as(value.is_null() ? nullptr : &value, *values);
  return true;
}

std::vector<std::string> unstored_values(const Changes& changes, const update::UserData& merged,
                                         const update::UserData& stored,
                                         const StoredAttributes& attributes) {
  std::vector<std::string> lines;
  // Fields without an unstored_why of their own get this general reason.
  const std::string why_field = "; the realm's user profile may not let administrators edit it";
  for (size_t i = 0; i < update::kUserFields.size(); ++i) {
    const update::UserField& field = update::kUserFields[i];
    // Only a field the input set and the server's copy differs in is reported.
    if (!changes.fields[i] || update::same_to_server(field, merged, stored)) continue;
    lines.push_back(
        "Error: the server did not store " + std::string(field.key) +
        (field.unstored_why.empty() ? why_field : "; " + std::string(field.unstored_why)));
  }
  for (size_t i = 0; i < changes.attributes.size(); ++i) {
    if (attributes.stored(i)) continue;
    lines.push_back(std::string(kUnstoredAttribute) + changes.attributes[i] +
                    "; undeclared attributes need the realm's unmanaged attribute policy");
  }
  return lines;
}

std::vector<PlannedChange> planned_changes(const Changes& changes, const update::UserData& before,
                                           const update::UserData& merged, size_t most) {
  std::vector<PlannedChange> out;
  for (size_t i = 0; i < update::kUserFields.size(); ++i) {
    const update::UserField& field = update::kUserFields[i];
    if (!changes.fields[i]) continue;
    // A field absent before is listed even when same_to_server would match, with "(none)" as its
    // old value.
    const bool missing = before.lacks(field.held);
    if (!missing && update::same_to_server(field, before, merged)) continue;
    out.push_back({std::string(field.key), field_text(field, before, missing),
                   field_text(field, merged, false), ""});
    // The cap is tested only after a push, so most of 0 sets no limit.
    if (out.size() == most) return out;
  }
  if (!merged.ATTRIBUTES) return out;
  for (const std::string& name : changes.attributes) {
    auto sent = merged.ATTRIBUTES->find(name);
    if (sent == merged.ATTRIBUTES->end()) continue;
    TextList will = kept_values(sent->second);
    const Json* was = nullptr;
    if (before.ATTRIBUTES) {
      auto it = before.ATTRIBUTES->find(name);
      // A null fetched value counts as none.
      if (it != before.ATTRIBUTES->end() && !it->second.is_null()) was = &it->second;
    }
    // No fetched value compares as an empty list, so sending "" or [""] to a user without the
    // attribute is no change and is skipped.
    std::optional<TextList> was_texts = was != nullptr ? fetched_texts(*was) : TextList{};
    // A fetched ["a"] and a sent "a" give equal lists and no line.
    if (was_texts && *was_texts == will) continue;
    Json::List after;
    for (std::string& text : will) after.emplace_back(std::move(text));
    const bool none_before = was == nullptr || (was_texts && was_texts->empty());
    // The fourth member carries the bare attribute name; field entries leave it empty.
    out.push_back({"attributes." + name, none_before ? kNone : json_text(*was),
                   after.empty() ? kNone : json_text(Json(std::move(after))), name});
    if (out.size() == most) return out;
  }
  return out;
}

std::string unstored_reason(const UserProfile& profile, const std::string& attribute,
                            bool view_stores) {
  // A declared attribute gets no reason here, whatever the policy.
  if (profile.declared.count(attribute) != 0) return "";
  // ENABLED and ADMIN_EDIT let administrators write undeclared attributes.
  if (profile.unmanaged_policy.empty()) {
    return "undeclared, the realm's unmanaged attribute policy is off";
  }
  if (profile.unmanaged_policy == "ADMIN_VIEW" && !view_stores) {
    return "undeclared, the realm's unmanaged attribute policy lets administrators only view them";
  }
  return "";
}

bool view_policy_stores(const std::string& version) {
  size_t digits = 0;
  // At most six leading digits are read, which keeps stoi within int range.
  while (digits < version.size() && digits < 6 && version[digits] >= '0' && version[digits] <= '9')
    ++digits;
  // A version that does not start with a number is taken as a current one.
  return digits > 0 && std::stoi(version.substr(0, digits)) <= 24;
}

std::string plan_line(const PlannedChange& change, const std::string& unstored_why) {
  std::string line = change.name;
  line += ": ";
  line += change.before;
  line += " -> ";
  line += change.after;
  // For example: attributes.dept: (none) -> ["x"]  (not stored: undeclared, ...).
  if (!unstored_why.empty()) {
    line += "  (not stored: ";
    line += unstored_why;
    line += ")";
  }
  return line;
}

int check_stored(Session& session, const std::string& id, const Changes& changes,
                 const update::UserData& merged, std::string& err) {
  // An input that sets nothing has nothing to check.
  if (!changes.any()) return 0;
  // Only the attributes the input set are compared, as they are read.
  StoredAttributes attributes(changes, merged);
  // stored holds a pointer to attributes, so the checker must outlive the SendRequest call below.
  update::CheckedUser stored;
  stored.attributes = &attributes;
  std::string url = user_url(session, id);
  // err is left as SendRequest set it; the update itself has already been applied.
  if (SendRequest(session, url, Operation::ReadBack, stored, err) != 0) {
    report("Error: the update was accepted, but the user could not be read back to check it");
    return -1;
  }
  std::vector<std::string> lines = unstored_values(changes, merged, stored.user, attributes);
  for (const std::string& line : lines) report(line);
  if (lines.empty()) return 0;
  // For two unstored values err reads "the update was accepted, but the server did not store 2
  // values of the input".
  err = "the update was accepted, but the server did not store " + std::to_string(lines.size()) +
        (lines.size() == 1 ? " value" : " values") + " of the input";
  for (const std::string& line : lines) {
    // The policy hint is added once, on the first attribute line; failures of fields alone get
    // none.
    if (line.compare(0, kUnstoredAttribute.size(), kUnstoredAttribute) != 0) continue;
    err += "; the unmanaged attribute policy is set in the admin console under ";
    err += kUnmanagedPolicySetting;
    break;
  }
  return -1;
}

}  // namespace tavrin::merge
