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
  void keyword(const search::UserData&, const search::KeywordItem& item) override {
    calls.push_back("keyword:" + std::string(item.key));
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
      // Keywords exactly so; in another letter case a name is an attribute's.
      {{"enabled", "Enabled", "created", "requiredactions"},
       {"keyword:createdTimestamp", "keyword:enabled", "keyword:requiredActions"},
       {"created", "enabled", "requiredactions"}},
      // Every attribute in name order, each as if asked for by its name.
      {{"all_attributes"},
       {"attribute:Email:EMAIL", "attribute:attributes:ATTRIBUTES", "attribute:d\u00e9pt:D\u00c9PT",
        "attribute:nul:NUL"},
       {"all_attributes"}},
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

TEST(CreatedText, MillisecondsInUtc) {
  const struct {
    const char* sent;
    const char* text;
  } cases[] = {
      {"1718000000000", "2024-06-10T06:13:20Z"},
      {"1718000000999", "2024-06-10T06:13:20Z"},
      {"0", "1970-01-01T00:00:00Z"},
      {"-1", "1969-12-31T23:59:59Z"},
      // Not a whole number of milliseconds: as sent.
      {"1.5e12", "1.5e12"},
      {"\"yesterday\"", "yesterday"},
      {"99999999999999999999999", "99999999999999999999999"},
  };
  for (const auto& c : cases) EXPECT_EQ(created_text(Json::parse(c.sent)), c.text) << c.sent;
}

}  // namespace
}  // namespace tavrin::query
