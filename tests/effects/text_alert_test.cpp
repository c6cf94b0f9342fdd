/*
 * Builds text alert cards and checks where each part comes from: the style, an optional look, or
 * another card in the store. The style word is normalised first and then sets the id, the name,
 * the default sound and the default time. A look may replace the sound through its selector and
 * the time through its duration. Style sounds are written to the store's media folder on demand,
 * so several tests also check which files exist there.
 */
#include <gtest/gtest.h>

#include "effects/effects.hpp"
#include "effects/text_alert.hpp"
#include "log/log.hpp"
#include "testing/temp.hpp"

namespace qb::effects {
namespace {

namespace fs = std::filesystem;

// The folder is declared before the store, so the fixture lets go of the store before the folder
// is removed.
struct TextAlert : ::testing::Test {
  qb::testing::TempDir dir{"qb-effects"};
  std::shared_ptr<store::Store> store;
  void SetUp() override {
    auto opened = store::store_open(dir.path());
    // A fatal failure here keeps the test body from running, so `alert` can dereference the store
    // unchecked.
    ASSERT_TRUE(opened) << opened.error().display();
    store = *opened;
  }
  const fs::path& media() const { return store->media_dir(); }
  // Name and amount are fixed, so the cards differ only by style, text and look.
  Item alert(std::string_view style, const Look* look, std::string_view text = "thanks!") {
    return play_text_alert(media(), style, text, "Ann", "$5.00", look, *store);
  }
  // The attribution of a sound the program makes itself, as opposed to one borrowed from a card.
  static LicenseInfo own() { return LicenseInfo{"trune", "", "own", ""}; }
};

TEST_F(TextAlert, WithoutALookTheStyleSoundAndTimeAreUsed) {
  auto card = alert("banner", nullptr);
  EXPECT_EQ(card.id, "trune-text-banner");
  EXPECT_EQ(card.name, "Text: banner");
  ASSERT_TRUE(card.sound);
  EXPECT_EQ(*card.sound, (SoundSpec{"trune-fx-banner.wav", 0.8f, 0.0f, 0, std::nullopt, 700}));
  EXPECT_TRUE(fs::is_regular_file(media() / "trune-fx-banner.wav"));
  EXPECT_EQ(card.license, own());
  EXPECT_FALSE(card.visual);
  EXPECT_FALSE(card.text);
  EXPECT_FALSE(card.look);
  ASSERT_TRUE(card.effect);
  EXPECT_EQ(*card.effect, (TextEffect{"banner", "thanks!", "Ann", "$5.00", 6000, std::nullopt}));
  // Everything else is the default card.
  Item rest = card;
  // Clearing the five fields checked above and comparing the rest with a default item also catches
  // a field that is set unexpectedly.
  rest.id.clear();
  rest.name.clear();
  rest.sound.reset();
  rest.license.reset();
  rest.effect.reset();
  EXPECT_EQ(rest, Item{});
}

// "Shout" must give a banner in the id, name, effect and sound alike. If one of them used the raw
// word, the card would mix two styles.
TEST_F(TextAlert, StyleIsNormalisedBeforeEverythingElse) {
  auto card = alert("Shout", nullptr, "hello");
  EXPECT_EQ(card.id, "trune-text-banner");
  EXPECT_EQ(card.name, "Text: banner");
  EXPECT_EQ(card.effect->style, "banner");
  EXPECT_EQ(card.sound->file, "trune-fx-banner.wav");

  auto tw = alert("typewriter", nullptr, "hello");
  EXPECT_EQ(tw.effect->duration_ms, 3300u);
  EXPECT_EQ(tw.sound->duration_ms, 900u);
}

// The look has no duration, so neon keeps its own 7000 ms. The style sound is not even written, as
// nothing would play it.
TEST_F(TextAlert, SoundSelectorNoneGivesASilentUnattributedCard) {
  Look look;
  look.sound = "none";
  look.fg = "#ffffff";
  auto card = alert("neon", &look);
  EXPECT_FALSE(card.sound);
  EXPECT_FALSE(card.license);
  EXPECT_EQ(card.look, look);
  ASSERT_TRUE(card.effect);
  EXPECT_EQ(card.effect->look, look);
  EXPECT_EQ(card.effect->duration_ms, 7000u);
  EXPECT_FALSE(fs::exists(media() / "trune-fx-neon.wav"));
}

TEST_F(TextAlert, SoundSelectorCardBorrowsThatCardsSoundAndAttribution) {
  Item source;
  source.id = "c1";
  source.name = "Horn";
  // Every field has a value of its own, so a copy that drops trimming, gain or duration fails the
  // comparison.
  source.sound = SoundSpec{"horn.mp3", 0.5f, -3.0f, 1200, 4000, 9000};
  source.license = LicenseInfo{"freesound", "someone", "cc-by", "https://example.org/horn"};
  ASSERT_TRUE(store::store_save_item(*store, source));

  Look look;
  look.sound = "card:c1";
  auto card = alert("rainbow", &look);
  EXPECT_EQ(card.sound, source.sound);
  EXPECT_EQ(card.license, source.license);
  EXPECT_FALSE(fs::exists(media() / "trune-fx-rainbow.wav"));

  // A card without sound lends its silence.
  Item quiet;
  quiet.id = "c2";
  quiet.name = "Quiet";
  ASSERT_TRUE(store::store_save_item(*store, quiet));
  look.sound = "card:c2";
  auto silent = alert("rainbow", &look);
  EXPECT_FALSE(silent.sound);
  // The attribution goes with the sound: a silent source must not leave the program's own licence
  // on the card.
  EXPECT_FALSE(silent.license);

  // Unknown ids and other selectors fall back to the style sound.
  for (const char* sel : {"card:nope", "Card:c1", "style", "whatever"}) {
    // The prefix is case-sensitive: "Card:c1" falls back although c1 is stored.
    look.sound = sel;
    auto fallback = alert("rainbow", &look);
    ASSERT_TRUE(fallback.sound) << sel;
    EXPECT_EQ(fallback.sound->file, "trune-fx-rainbow.wav") << sel;
    EXPECT_EQ(fallback.license, own()) << sel;
  }
}

// A look's duration is in seconds and replaces the style's time, so both styles agree: "thanks!"
// would otherwise hold 3420 ms as typewriter and 5000 as shout. Zero counts as a given duration
// and is raised to 3000.
TEST_F(TextAlert, LookDurationIsClampedToThreeToFifteenSeconds) {
  struct Case {
    std::uint32_t dur;
    std::uint32_t ms;
  };
  for (auto c : {Case{0, 3000}, Case{1, 3000}, Case{3, 3000}, Case{7, 7000}, Case{15, 15000}, Case{60, 15000},
                 Case{UINT32_MAX, 15000}}) {
    Look look;
    look.dur = c.dur;
    for (const char* style : {"typewriter", "shout"})
      EXPECT_EQ(alert(style, &look).effect->duration_ms, c.ms) << c.dur << " " << style;
  }
}

TEST_F(TextAlert, UnwritableMediaFolderGivesASilentAlertAndOneWarning) {
  // A plain file stands where the folder should be, so no sound can be created beneath it.
  qb::testing::write_file(dir / "not-a-folder", "x");
  log::Capture logs;
  auto card = play_text_alert(dir / "not-a-folder", "neon", "hi", "Ann", "5", nullptr, *store);
  EXPECT_FALSE(card.sound);
  // A failed write drops the sound but keeps the attribution, unlike the "none" selector, which
  // drops both. The alert still shows for its full time.
  EXPECT_EQ(card.license, own());
  ASSERT_TRUE(card.effect);
  EXPECT_EQ(card.effect->duration_ms, 7000u);
  auto records = logs.records();
  ASSERT_EQ(logs.count(log::Level::warn, "effects: style sound: writing "), 1u);
  for (const auto& r : records)
    if (r.level == log::Level::warn) {
      EXPECT_EQ(r.target, "app_lib::effects");
    }
}

}  // namespace
}  // namespace qb::effects
