#include "tavrinClient/records.h"

namespace tavrin::update {

namespace {

template <typename T>
OrderedJson or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  OrderedJson out = OrderedJson::object();
  if constexpr (std::is_same_v<T, TextList>) {
    out = OrderedJson::array();
    for (const std::string& s : *value) out.push_back(s);
  } else {
    // The map is ordered by key, so the object's keys come out in byte order.
    for (const auto& [key, v] : *value) out[key] = OrderedJson(v);
  }
  return out;
}

}  // namespace

int encode_json(const UserData& r, std::string& body) {
  OrderedJson o = OrderedJson::object();
  o["id"] = r.ID;
  o["createdTimestamp"] = r.CreatedTimestamp;
  o["username"] = r.Username;
  o["enabled"] = r.Enabled;
  o["totp"] = r.Totp;
  o["emailVerified"] = r.EmailVerified;
  o["firstName"] = r.FirstName;
  o["lastName"] = r.LastName;
  o["email"] = r.Email;
  o["federationLink"] = r.FederationLink.empty() ? OrderedJson(nullptr) : OrderedJson(r.FederationLink);
  o["disableableCredentialTypes"] = or_null(r.DisableableCredentialTypes);
  o["requiredActions"] = or_null(r.RequiredActions);
  o["notBefore"] = r.NotBefore;
  o["access"] = or_null(r.Access);
  o["attributes"] = or_null(r.ATTRIBUTES);
  try {
    body = o.dump();
  } catch (const OrderedJson::exception&) {
    return -1;
  }
  return 0;
}

}  // namespace tavrin::update
