#include "user_fields.h"

#include <set>
#include <utility>

#include "unicode.h"

namespace tavrin::update {

namespace {

// Calls the overload of visit that fits the kind of the field's member.
template <typename... Visit>
struct Kinds : Visit... {
  using Visit::operator()...;
};
template <typename... Visit>
Kinds(Visit...) -> Kinds<Visit...>;

// A list's texts as a set: no list holds none.
std::set<std::string> as_set(const std::optional<TextList>& list) {
  if (!list) return {};
  return {list->begin(), list->end()};
}

}  // namespace

const UserField* user_field(std::string_view key) {
  for (const UserField& field : kUserFields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

bool server_equal(ServerCompare how, std::string_view a, std::string_view b) {
  return a == b || (how == ServerCompare::Lowered && equal_lowered(a, b));
}

void bind_field(FieldDecoder& fields, const UserField& field, UserData& record) {
  bool* held = &(*record.Held.*field.held);
  std::visit(Kinds{[&](std::string UserData::*m) { fields.text(field.key, record.*m, held); },
                   [&](bool UserData::*m) { fields.boolean(field.key, record.*m, held); },
                   [&](std::optional<TextList> UserData::*m) {
                     fields.text_list(field.key, record.*m, held);
                   }},
             field.member);
}

bool gives(const UserField& field, const UserData& input) {
  return std::visit(
      Kinds{[&](std::string UserData::*m) { return !(input.*m).empty(); },
            [&](bool UserData::*) { return input.Held && *input.Held.*field.held; },
            [&](std::optional<TextList> UserData::*m) { return (input.*m).has_value(); }},
      field.member);
}

void move_field(const UserField& field, UserData& from, UserData& to) {
  std::visit([&](auto m) { to.*m = std::move(from.*m); }, field.member);
  if (to.Held) *to.Held.*field.held = true;
}

void copy_field(const UserField& field, const UserData& from, UserData& to) {
  std::visit([&](auto m) { to.*m = from.*m; }, field.member);
}

bool same_to_server(const UserField& field, const UserData& a, const UserData& b) {
  return std::visit(
      Kinds{[&](std::string UserData::*m) { return server_equal(field.compare, a.*m, b.*m); },
            [&](std::optional<TextList> UserData::*m) {
              if (field.compare != ServerCompare::AsSet) return a.*m == b.*m;
              return as_set(a.*m) == as_set(b.*m);
            },
            [&](auto m) { return a.*m == b.*m; }},
      field.member);
}

std::optional<Json> field_value(const UserField& field, const UserData& record) {
  return std::visit(Kinds{[&](std::string UserData::*m) -> std::optional<Json> {
                            if ((record.*m).empty()) return std::nullopt;
                            return Json(record.*m);
                          },
                          [&](bool UserData::*m) -> std::optional<Json> { return Json(record.*m); },
                          [&](std::optional<TextList> UserData::*m) -> std::optional<Json> {
                            if (!(record.*m)) return std::nullopt;
                            Json::List list((record.*m)->begin(), (record.*m)->end());
                            return Json(std::move(list));
                          }},
                    field.member);
}

}  // namespace tavrin::update
