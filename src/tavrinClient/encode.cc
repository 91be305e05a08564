#include "tavrinClient/encode.h"

namespace tavrin::update {

namespace {

// Writes the record's keys straight into the body, so that a large record is
// not copied into a JSON value first.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, const UserData& record) : out_(out), record_(record) {
    out_.push_back('{');
  }

  void put(const char* key, const Json& value) {
    start(key);
    write_json(value, out_);
  }
  void put(const char* key, const std::optional<TextList>& list) {
    start(key);
    if (!list) return void(out_ += "null");
    out_.push_back('[');
    for (size_t i = 0; i < list->size(); ++i) {
      if (i != 0) out_.push_back(',');
      write_json(Json((*list)[i]), out_);
    }
    out_.push_back(']');
  }
  void put(const char* key, const std::optional<JsonMap>& map) {
    start(key);
    if (!map) return void(out_ += "null");
    out_.push_back('{');
    bool first = true;
    for (const auto& member : *map) {
      if (!first) out_.push_back(',');
      first = false;
      put_member(member, out_);
    }
    out_.push_back('}');
  }
  // A field whose key the fetched record lacked goes out as null.
  void put_scalar(const char* key, const Json& value, bool HeldKeys::*held) {
    put(key, record_.lacks(held) ? Json() : value);
  }
  static void put_member(const JsonMap::value_type& member, std::string& out) {
    write_json(Json(member.first), out);
    out.push_back(':');
    write_json(member.second, out);
  }
  // Writes the key of the next field; its value follows.
  void start(const char* key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    write_json(Json(key), out_);
    out_.push_back(':');
  }

 private:
  std::string& out_;
  const UserData& record_;
  bool first_ = true;
};

// About the length of the value written as JSON, escapes aside.
size_t size_hint(const Json& value) {
  if (value.is_string()) return value.text().size() + 2;
  if (value.is_number()) return value.number_text().size();
  size_t size = 2;
  if (value.is_array()) {
    for (const Json& e : value.elements()) size += size_hint(e) + 1;
  } else if (value.is_object()) {
    for (const auto& [key, e] : value.members()) size += key.size() + 4 + size_hint(e);
  } else {
    size = 5;
  }
  return size;
}

size_t size_hint(const std::optional<JsonMap>& map) {
  size_t size = 2;
  if (map) {
    for (const auto& [key, e] : *map) size += key.size() + 4 + size_hint(e);
  }
  return size;
}

}  // namespace

bool RecordWriter::next(std::string& out) {
  const UserData& r = *record_;
  switch (stage_) {
    case Stage::Fields: {
      ObjectWriter o(out, r);
      o.put_scalar("id", r.ID, &HeldKeys::id);
      o.put_scalar("createdTimestamp", r.CreatedTimestamp, &HeldKeys::createdTimestamp);
      o.put_scalar("username", r.Username, &HeldKeys::username);
      o.put_scalar("enabled", r.Enabled, &HeldKeys::enabled);
      o.put_scalar("totp", r.Totp, &HeldKeys::totp);
      o.put_scalar("emailVerified", r.EmailVerified, &HeldKeys::emailVerified);
      o.put_scalar("firstName", r.FirstName, &HeldKeys::firstName);
      o.put_scalar("lastName", r.LastName, &HeldKeys::lastName);
      o.put_scalar("email", r.Email, &HeldKeys::email);
      o.put_scalar("federationLink", r.FederationLink.empty() ? Json() : Json(r.FederationLink),
                   &HeldKeys::federationLink);
      o.put("disableableCredentialTypes", r.DisableableCredentialTypes);
      o.put("requiredActions", r.RequiredActions);
      o.put_scalar("notBefore", Json::number(std::to_string(r.NotBefore)), &HeldKeys::notBefore);
      o.put("access", r.Access);
      o.start("attributes");
      if (!r.ATTRIBUTES) {
        out += "null}";
        stage_ = Stage::Done;
        return true;
      }
      out.push_back('{');
      at_ = r.ATTRIBUTES->begin();
      stage_ = Stage::Attributes;
      return true;
    }
    case Stage::Attributes:
      if (at_ == r.ATTRIBUTES->end()) {
        out += "}}";
        stage_ = Stage::Done;
        return true;
      }
      if (at_ != r.ATTRIBUTES->begin()) out.push_back(',');
      ObjectWriter::put_member(*at_++, out);
      return true;
    case Stage::Done:
      break;
  }
  return false;
}

int encode_json(const UserData& r, std::string& body) {
  body.clear();
  // Room for a large record at once: a body grown step by step would hold two copies while it
  // moves.
  body.reserve(1024 + r.ID.size() + r.Username.size() + r.FirstName.size() + r.LastName.size() +
               r.Email.size() + r.FederationLink.size() + size_hint(r.Access) +
               size_hint(r.ATTRIBUTES));
  RecordWriter writer(r);
  while (writer.next(body)) {
  }
  return 0;
}

int RecordBody::set(UserData&& record) {
  record_ = std::move(record);
  // Written once to be measured, a piece at a time, so that the whole body is never held.
  size_ = 0;
  std::string piece;
  RecordWriter writer(record_);
  while (writer.next(piece)) {
    size_ += piece.size();
    piece.clear();
  }
  rewind();
  return 0;
}

void RecordBody::rewind() { writer_ = RecordWriter(record_); }

bool RecordBody::next(std::string& out) { return writer_.next(out); }

}  // namespace tavrin::update
