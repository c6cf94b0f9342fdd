/*
 * Pins the values that a new card, its default visual and its default caption start from, so a
 * changed default shows up as a failed check. It also checks that a cloned card is independent of
 * its source, and which field keys map to a change name.
 */
#include <gtest/gtest.h>

#include "store/item/defaults.hpp"

namespace qb {
namespace {

TEST(Defaults, DefaultCardHasEveryFieldAtItsDefault) {
  Item card = default_item();
  EXPECT_EQ(card.id, "");
  EXPECT_EQ(card.name, "");
  EXPECT_EQ(card.emoji, "\xF0\x9F\x94\x94");
  EXPECT_EQ(card.color, "yellow");
  EXPECT_TRUE(card.tags.empty());
  EXPECT_FALSE(card.favorite);
  EXPECT_FALSE(card.sound || card.visual || card.text || card.look || card.hotkey || card.license || card.tts ||
               card.effect);
  EXPECT_TRUE(card.triggers.empty());
  EXPECT_TRUE(card.obs_actions.empty());
  EXPECT_EQ(card.cooldown_secs, 10u);
  EXPECT_EQ(card.user_cooldown_secs, 60u);
  EXPECT_EQ(card.created_at, 0);
}

TEST(Defaults, DefaultVisualAndCaption) {
  VisualSpec v = build_default_visual_spec();
  auto* preset = std::get_if<visual_source::Preset>(&v.source);
  ASSERT_NE(preset, nullptr);
  EXPECT_EQ(preset->preset, "confetti");
  EXPECT_FALSE(preset->param);
  EXPECT_EQ(v.animation, "pop");
  EXPECT_EQ(v.position, "random");
  EXPECT_FALSE(v.x || v.y || v.duration_ms || v.chroma_key);
  EXPECT_EQ(v.scale, 0.4f);

  TextSpec t = default_text_spec();
  EXPECT_EQ(t.template_text, "{user}");
  EXPECT_EQ(t.style, "caption");
}

TEST(Defaults, CloneKeepsTheRuntimeEffect) {
  Item card = default_item();
  Look dark;
  dark.preset = "dark";
  card.effect = TextEffect{"banner", "hi", "ann", "$5", 4000, dark};
  card.look = Look{};
  card.look->dur = 5;
  Item copy = clone_item(card);
  EXPECT_EQ(copy, card);
  // Changing the source after the clone shows that the copy has its own nested look; a shared one
  // would now read "neon" in both.
  card.effect->look->preset = "neon";
  EXPECT_EQ(copy.effect->look->preset, "dark");
}

// Both cooldown keys share one change name. Keys without one give nullopt, and matching is
// case-sensitive, so "Name" finds nothing.
TEST(Defaults, ChangeNames) {
  EXPECT_EQ(item_change_name("userCooldownSecs"), "cooldown");
  EXPECT_EQ(item_change_name("cooldownSecs"), "cooldown");
  EXPECT_EQ(item_change_name("obsActions"), "obsActions");
  EXPECT_EQ(item_change_name("createdAt"), std::nullopt);
  EXPECT_EQ(item_change_name("id"), std::nullopt);
  EXPECT_EQ(item_change_name("Name"), std::nullopt);
}

}  // namespace
}  // namespace qb
