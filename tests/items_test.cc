#include "tavrin-query/items.h"

#include "test_helpers.h"

namespace tavrin::query {
namespace {

// Notes each item handed to it as "field:KEY" or "attribute:NAME:KEY".
class Recorder : public ItemWriter {
 public:
  void field(const search::UserData&, size_t index) override {
    calls.push_back("field:" + std::string(search::kSearchFields[index].key));
  }
  void attribute(const std::string& name, const std::string& key, const Json&) override {
    calls.push_back("attribute:" + name + ":" + key);
  }
  std::vector<std::string> calls;
};

TEST(WalkItems, EachNameAsAFieldAnAttributeOrNothing) {
  search::UserData user;
  decode_json(R"({"id":"u1","username":"alice","attributes":{"Email":["x"],"d\u00e9pt":[],
                  "nul":null,"attributes":["a"]}})",
              user);
  const struct {
    std::set<std::string> requested;
    std::vector<std::string> calls;
    std::set<std::string> matched;
  } cases[] = {
      // A field in any letter case, even one the record lacks; an attribute can never shadow it.
      {{"Email", "lastname"}, {"field:email", "field:lastName"}, {"Email", "lastname"}},
      // Attributes by their exact names, upper-cased as Unicode does for the key.
      {{"d\u00e9pt", "D\u00e9pt", "nul"},
       {"attribute:d\u00e9pt:D\u00c9PT", "attribute:nul:NUL"},
       {"d\u00e9pt", "nul"}},
      {{"attributes", "Attributes", "missing"}, {}, {}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    std::set<std::string> matched;
    walk_items(user, c.requested, &recorder, &matched);
    EXPECT_EQ(recorder.calls, c.calls);
    EXPECT_EQ(matched, c.matched);
    std::set<std::string> matched_alone;
    walk_items(user, c.requested, nullptr, &matched_alone);
    EXPECT_EQ(matched_alone, c.matched);
  }
}

}  // namespace
}  // namespace tavrin::query
