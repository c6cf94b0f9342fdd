// Writing a card and reading it back gives the same card, by every written form and route.
#include <gtest/gtest.h>

#include <cfloat>
#include <random>

#include "check.hpp"
#include "store/item/item_json.hpp"

namespace qb {
namespace {

// Draws random cards for the round-trip test. All draws come from the one generator, so the same
// seed in the same build replays the same cards. Adding, removing or reordering a draw changes
// every card after it.
class CardMaker {
 public:
  explicit CardMaker(unsigned seed) : rng_(seed) {}

  // The effect field stays unset on purpose: no writer puts it out, so it could not come back.
  Item card() {
    Item c;
    c.id = text();
    c.name = text();
    c.emoji = pick({"\xF0\x9F\x94\x94", "", "\xF0\x9F\x98\x82", "x"});
    c.color = text();
    // The loop start calls count once, so this gives 0 to 3 tags; with the call in the condition,
    // the limit would be redrawn on each pass.
    for (int i = count(3); i > 0; --i) c.tags.push_back(text());
    c.favorite = coin();
    if (coin()) c.sound = SoundSpec{text(), f32(), f32(), u32(), maybe_u32(), u32()};
    if (coin()) c.visual = visual();
    if (coin()) c.text = TextSpec{text(), text()};
    if (coin()) c.look = look();
    if (coin()) c.hotkey = text();
    for (int i = count(4); i > 0; --i) c.triggers.push_back(trigger());
    c.cooldown_secs = u32();
    c.user_cooldown_secs = u32();
    if (coin()) c.license = LicenseInfo{text(), text(), text(), text()};
    if (coin()) c.tts = TtsSpec{text(), text(), f32()};
    for (int i = count(3); i > 0; --i) c.obs_actions.push_back(action());
    // The whole signed 64-bit range is used, because a detour through a double would lose digits
    // beyond 2^53 and show up here.
    c.created_at = std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(rng_);
    return c;
  }

 private:
  bool coin() { return rng_() % 2 == 0; }
  // The upper bound is included: count(3) takes the remainder by 4 and gives 0, 1, 2 or 3.
  int count(int most) { return static_cast<int>(rng_() % (most + 1)); }
  // The list must not be empty, since its size is the divisor. The result is a string of its own,
  // so it outlives the list.
  std::string pick(std::initializer_list<const char*> options) { return *(options.begin() + rng_() % options.size()); }
  // The choices cover what a writer can get wrong: empty text, outer spaces, quotes and
  // backslashes, control characters that need escapes, and multi-byte UTF-8.
  std::string text() {
    return pick({"", "plain", "  spaced  ", "quote\" back\\slash", "line\nbreak\ttab\x01\x1f", "é🔔 ünïcode", "{user}"});
  }
  // Half the draws are spread over the range; the other half hit 0 or 4294967295, which plain
  // random numbers would almost never reach.
  std::uint32_t u32() { return coin() ? static_cast<std::uint32_t>(rng_()) : pick_u32(); }
  std::uint32_t pick_u32() { return rng_() % 2 ? 0u : UINT32_MAX; }
  std::optional<std::uint32_t> maybe_u32() { return coin() ? std::optional(u32()) : std::nullopt; }
  // Each branch gives a finite number. An infinity is written as null and could not compare equal
  // after reading.
  float f32() {
    switch (rng_() % 4) {
      case 0: return std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng_);
      // A mantissa from 1 to 2 times a power from 2^-100 to 2^99 stays inside the normal float
      // range, so very small and very large numbers occur without overflow.
      case 1:
        return std::ldexp(std::uniform_real_distribution<float>(1.0f, 2.0f)(rng_),
                          static_cast<int>(rng_() % 200) - 100);
      case 2: return coin() ? FLT_MAX : -FLT_MIN;
      // Tenths from 0.0 to 9.9, such as 37 giving 3.7, mostly have no exact binary form and so
      // test that enough digits are written.
      default: return static_cast<float>(rng_() % 100) / 10.0f;
    }
  }
  // The powers run from 2^-200 to 2^199, beyond what a float can hold, so passing the number
  // through a float would be noticed.
  double f64() {
    return coin() ? std::uniform_real_distribution<double>(-1e6, 1e6)(rng_)
                  : std::ldexp(std::uniform_real_distribution<double>(1.0, 2.0)(rng_),
                               static_cast<int>(rng_() % 400) - 200);
  }
  std::optional<float> maybe_f32() { return coin() ? std::optional(f32()) : std::nullopt; }
  std::optional<std::string> maybe_text() { return coin() ? std::optional(text()) : std::nullopt; }
  MediaKind kind() { return coin() ? MediaKind::Image : MediaKind::Video; }
  std::vector<Role> roles() {
    std::vector<Role> r;
    // Repeats are allowed and order counts. The cast yields only 0, 1 or 2, so a role with a
    // higher number is not drawn unless the divisor grows.
    for (int i = count(3); i > 0; --i) r.push_back(static_cast<Role>(rng_() % 3));
    return r;
  }

  VisualSpec visual() {
    VisualSpec v;
    switch (rng_() % 3) {
      case 0: v.source = visual_source::File{text(), kind()}; break;
      case 1: v.source = visual_source::Preset{text(), maybe_text()}; break;
      default: v.source = visual_source::Url{text(), kind()}; break;
    }
    v.animation = text();
    v.position = text();
    // An empty x or y is left out of the written card, while an empty duration_ms is written as
    // null; both ways of saying nothing must read back alike.
    v.x = maybe_f32();
    v.y = maybe_f32();
    v.scale = f32();
    v.duration_ms = maybe_u32();
    if (coin()) v.chroma_key = ChromaKey{text(), f32(), f32()};
    return v;
  }

  Look look() {
    Look l;
    l.preset = maybe_text();
    l.bg = maybe_text();
    l.fg = maybe_text();
    l.accent = maybe_text();
    l.font = maybe_text();
    l.size = maybe_text();
    l.pos = maybe_text();
    l.anim = maybe_text();
    l.dur = maybe_u32();
    l.sound = maybe_text();
    // The first draw decides whether show_name is assigned, the second its value, so untouched,
    // true and false all occur.
    if (coin()) l.show_name = coin();
    return l;
  }

  Trigger trigger() {
    // One case for each of the eight trigger types. A new type needs its own case and a larger
    // divisor, or it is never generated.
    switch (rng_() % 8) {
      case 0: return trigger::ChatCommand{text(), roles()};
      case 1: return trigger::ChatKeyword{text(), roles()};
      case 2: return trigger::Entrance{text()};
      // The two bounds are drawn independently, so the upper may lie below the lower; reading
      // accepts that.
      case 3: return trigger::Cheer{u32(), maybe_u32()};
      case 4: return trigger::ChannelPoints{text(), text()};
      case 5: return trigger::Sub{coin()};
      case 6: return trigger::Raid{u32()};
      default: return trigger::Tip{f64(), coin() ? std::optional(f64()) : std::nullopt};
    }
  }

  ObsAction action() {
    switch (rng_() % 3) {
      case 0: return obs_action::SwitchScene{text(), coin()};
      case 1: return obs_action::SourceVisibility{text(), text(), coin(), coin()};
      default: return obs_action::FilterEnabled{text(), text(), coin(), coin()};
    }
  }

  std::mt19937 rng_;
};

// Sends one card through five routes: compact text, a tree parsed from that text, a tree built
// directly from the card, a one-card list, and the pretty list. Each read is asserted before its
// result is dereferenced. A failed assert leaves only this helper, so the caller's loop goes on
// with the next card.
void expect_round_trips(const Item& card) {
  std::string compact;
  write_item_json(card, compact);
  json::TextReader compact_reader(compact);
  auto from_text = read_item_text(compact_reader);
  ASSERT_TRUE(from_text) << from_text.error().text() << "\n" << compact;
  EXPECT_EQ(*from_text, card) << compact;

  auto from_value = read_item_owned(*json::parse(compact));
  ASSERT_TRUE(from_value) << from_value.error().text();
  EXPECT_EQ(*from_value, card) << compact;

  // No text is involved here, so a failure on this route alone points at the tree writer rather
  // than at printing or parsing.
  auto from_tree = read_item_arg(item_to_value(card));
  ASSERT_TRUE(from_tree) << from_tree.error().text();
  EXPECT_EQ(*from_tree, card) << compact;

  auto from_list = read_library_text("[" + compact + "]");
  ASSERT_TRUE(from_list) << from_list.error().text();
  EXPECT_EQ(from_list->at(0), card) << compact;

  auto from_pretty = read_library_text(write_library_json_pretty({card}));
  ASSERT_TRUE(from_pretty) << from_pretty.error().text();
  EXPECT_EQ(from_pretty->at(0), card) << compact;
}

TEST(CardRoundTrip, GeneratedCards) {
  CardMaker maker(20261215);
  for (int i = 0; i < 300; ++i) expect_round_trips(maker.card());
}

// Starts from loose input instead of finished cards: missing keys, arrays in place of objects,
// keys in odd order. What must survive is the card made by the first read, not the input's
// spelling.
TEST(CardRoundTrip, ExamplesOfTheReadingRules) {
  // Neighbouring literals without a comma join into one input, as in the triggers example. The
  // scale of 1e39 in the last one is too large for a float and has to be stored as a finite number
  // to come back equal.
  const std::string_view inputs[] = {
      "{}",
      R"(["a","b"])",
      R"({"look":{},"visual":{"x":0,"chromaKey":[]},"sound":["a.mp3",0.5,-3,100,null,2000]})",
      R"({"triggers":[["cheer",100,null],{"minViewers":5,"type":"raid"},{"type":"tip","minAmount":5},)"
      R"({"type":"chatCommand","command":"!a","roles":["mod",{"vip":null}]}],)"
      R"("obsActions":[["filterEnabled","src","f",true,false]]})",
      R"({"look":["dark",null,null,null,null,"l",null,null,8,"none",false],"tts":["hi"],"license":{},"text":[]})",
      R"({"visual":{"source":{"type":"url","url":"u","kind":{"video":null}},"y":0.25,"scale":1e39}})",
  };
  for (std::string_view in : inputs) {
    auto card = read_item_arg(*json::parse(in));
    ASSERT_TRUE(card) << in << ": " << card.error().text();
    expect_round_trips(*card);
  }
}

}  // namespace
}  // namespace qb
