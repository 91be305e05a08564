// JSON decoding of every record, and the update record's encoding: what was
// decoded encodes, and the encoding decodes back to the same record. Decoding
// straight into records, which passes over what it does not keep, refuses
// exactly the texts the whole-document reader refuses, with the same cause.
#include <set>
#include <string>
#include <vector>

#include "fuzz_helpers.h"
#include "tavrinClient/auth.h"
#include "tavrinClient/encode.h"
#include "tavrinClient/records.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  tavrin::AuthData auth;
  tavrin::decode_json(body, auth);
  tavrin::GroupsAttr group;
  tavrin::decode_json(body, group);
  std::vector<tavrin::UsersGroup> groups;
  std::string decode_err, parse_err;
  int decoded = tavrin::decode_json(body, groups, &decode_err);
  tavrin::Json whole;
  if (tavrin::parse_json(body, whole, &parse_err) != 0) {
    FUZZ_CHECK(decoded != 0 && decode_err == parse_err);
  } else {
    FUZZ_CHECK(decoded == 0 || decode_err == "the answer is not a JSON list");
  }
  const std::set<std::string> keep = {"a", "department"};
  tavrin::search::UserList kept;
  kept.keep = &keep;
  std::string kept_err;
  int kept_decoded = tavrin::decode_json(body, kept, &kept_err);
  if (!parse_err.empty()) {
    FUZZ_CHECK(kept_decoded != 0 && kept_err == parse_err);
  } else {
    FUZZ_CHECK(kept_decoded == 0 || kept_err == "the answer is not a JSON list");
  }
  std::vector<tavrin::search::UserData> found;
  int found_decoded = tavrin::decode_json(body, found);
  // A lookup list judged as it is read keeps what judging the whole list afterwards keeps.
  const std::string name = "alice";
  tavrin::search::UserList named;
  named.username = &name;
  if (tavrin::decode_json(body, named) == 0) {
    FUZZ_CHECK(found_decoded == 0);
    size_t expected = 0;
    for (const tavrin::search::UserData& user : found) {
      expected += tavrin::equal_lowered(user.USERNAME, name) && user.Enabled ? 1 : 0;
    }
    FUZZ_CHECK(named.users.size() == expected);
    FUZZ_CHECK(named.users.size() + named.set_aside.size() == found.size());
  }
  tavrin::update::UserList update_list;
  update_list.username = &name;
  if (tavrin::decode_json(body, update_list) == 0) FUZZ_CHECK(update_list.users.size() <= 1);
  tavrin::search::UserData one;
  tavrin::decode_json(body, one);

  std::vector<tavrin::update::UserData> users;
  tavrin::decode_json(body, users);
  tavrin::update::UserData record;
  tavrin::decode_json(body, record);
  users.push_back(record);
  // Keys a record lacked go out as null, and come back as present: from the
  // second encoding on, the encoding decodes back to itself.
  for (const tavrin::update::UserData& user : users) {
    std::string first, second, third;
    FUZZ_CHECK(tavrin::update::encode_json(user, first) == 0);
    tavrin::update::UserData again, once_more;
    FUZZ_CHECK(tavrin::decode_json(first, again) == 0);
    FUZZ_CHECK(tavrin::update::encode_json(again, second) == 0);
    FUZZ_CHECK(tavrin::decode_json(second, once_more) == 0);
    FUZZ_CHECK(tavrin::update::encode_json(once_more, third) == 0);
    FUZZ_CHECK(second == third);
  }
  return 0;
}
