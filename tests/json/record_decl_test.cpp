// Compile-level check of the record declarations shown in json/json.hpp.
#include <gtest/gtest.h>

#include "json/json.hpp"

namespace {

// The unnamed namespace keeps these types, and the specialisations made for them, apart from types
// with the same names in other test sources.
enum class Role { sub, vip, mod };
struct Look {
  std::optional<std::string> preset, bg;
  std::optional<std::uint32_t> dur;
  bool operator==(const Look&) const = default;
};
struct Cheer {
  std::uint32_t min_bits = 0;
  // Without a value there is no upper bound, which a plain 0 could not express.
  std::optional<std::uint32_t> max_bits;
};
struct Sub {
  bool include_gifts = false;
  std::vector<Role> roles;
};
using Trigger = std::variant<Cheer, Sub>;
// Each member has one entry in Record<Card>::fields below, six in all; the checks at the end
// depend on that number.
struct Card {
  std::string id;
  std::string emoji;
  float volume = 0.8f;
  std::optional<Look> look;
  std::vector<Trigger> triggers;
  std::int64_t created_at = 0;
};

}  // namespace

// The specialisations are written from global scope with their full names and must stand before
// the first use of the type, because a template cannot be specialised after it has been
// instantiated.
template <> struct qb::json::Enum<Role> {
  static constexpr std::array<std::string_view, 3> words{"sub", "vip", "mod"};
};
template <> struct qb::json::Record<Look> {
  static constexpr std::string_view name = "Look";
  static constexpr auto fields = std::tuple{field("preset", &Look::preset).optional().omit_empty(),
                                            field("bg", &Look::bg).optional().omit_empty(),
                                            field("dur", &Look::dur).optional().omit_empty()};
};
template <> struct qb::json::Record<Cheer> {
  static constexpr std::string_view name = "Trigger::Cheer";
  static constexpr std::string_view word = "cheer";
  // A required and an optional key side by side in one tagged alternative.
  static constexpr auto fields = std::tuple{field("minBits", &Cheer::min_bits).required(),
                                            field("maxBits", &Cheer::max_bits).optional()};
};
template <> struct qb::json::Record<Sub> {
  static constexpr std::string_view name = "Trigger::Sub";
  // Must differ from the word of Cheer, or the tag could not tell the alternatives apart.
  static constexpr std::string_view word = "sub";
  static constexpr auto fields = std::tuple{field("includeGifts", &Sub::include_gifts).required(),
                                            field("roles", &Sub::roles)};
};
template <> struct qb::json::Union<Trigger> {
  static constexpr std::string_view name = "Trigger";
  static constexpr std::string_view tag = "type";
};
template <> struct qb::json::Record<Card> {
  static constexpr std::string_view name = "Card";
  // Changes only the emoji; volume, for example, stays at the 0.8 of its initialiser.
  static Card defaults() { Card c; c.emoji = "\xF0\x9F\x94\x94"; return c; }
  static constexpr auto fields = std::tuple{
      field("id", &Card::id),           field("emoji", &Card::emoji),
      field("volume", &Card::volume),   field("look", &Card::look).omit_empty(),
      field("triggers", &Card::triggers), field("createdAt", &Card::created_at)};
};

TEST(RecordDecl, TableQueries) {
  // Indexes count from 0 in table order, so look, the fourth field, is 3.
  static_assert(qb::json::field_index<Card>("look") == 3);
  // Keys are matched with their case. "Look" is not found, and the answer is then the number of
  // fields, 6, one past the last index.
  static_assert(qb::json::field_index<Card>("Look") == 6);
  // The calls after this check discard their results: they are there to instantiate each reader
  // and writer for Card, so a table that does not fit fails the build.
  EXPECT_EQ(qb::json::expecting<Card>(), "struct Card");
  (void)qb::json::read_value<Card>(qb::json::Value());
  (void)qb::json::read_text<Card>("{}");
  (void)qb::json::read_content<Card>(qb::json::Content());
  (void)qb::json::write_compact(Card{});
  (void)qb::json::write_pretty(Card{});
  (void)qb::json::to_value(Card{});
}
