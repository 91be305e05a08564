#include "tavrinClient/records.h"

namespace tavrin::update {

namespace {

// Writes the record's keys straight into the body, so that a large record is
// not copied into a JSON value first.
class ObjectWriter {
 public:
  ObjectWriter(std::string& out, uint32_t missing) : out_(out), missing_(missing) { out_.push_back('{'); }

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
    for (const auto& [name, value] : *map) {
      if (!first) out_.push_back(',');
      first = false;
      write_json(Json(name), out_);
      out_.push_back(':');
      write_json(value, out_);
    }
    out_.push_back('}');
  }
  void finish() { out_.push_back('}'); }
  // A field the fetched record lacked goes out as null.
  void put_scalar(const char* key, const Json& value) {
    bool missing = (missing_ >> index_) & 1u;
    put(key, missing ? Json() : value);
  }

 private:
  void start(const char* key) {
    if (index_++ != 0) out_.push_back(',');
    write_json(Json(key), out_);
    out_.push_back(':');
  }
  std::string& out_;
  uint32_t missing_;
  unsigned index_ = 0;
};

}  // namespace

int encode_json(const UserData& r, std::string& body) {
  body.clear();
  ObjectWriter o(body, r.Missing);
  o.put_scalar("id", r.ID);
  o.put_scalar("createdTimestamp", r.CreatedTimestamp);
  o.put_scalar("username", r.Username);
  o.put_scalar("enabled", r.Enabled);
  o.put_scalar("totp", r.Totp);
  o.put_scalar("emailVerified", r.EmailVerified);
  o.put_scalar("firstName", r.FirstName);
  o.put_scalar("lastName", r.LastName);
  o.put_scalar("email", r.Email);
  o.put_scalar("federationLink", r.FederationLink.empty() ? Json() : Json(r.FederationLink));
  o.put("disableableCredentialTypes", r.DisableableCredentialTypes);
  o.put("requiredActions", r.RequiredActions);
  o.put_scalar("notBefore", Json::number(std::to_string(r.NotBefore)));
  o.put("access", r.Access);
  o.put("attributes", r.ATTRIBUTES);
  o.finish();
  return 0;
}

}  // namespace tavrin::update
