// Saving settings: the atomic save and the watch, normalisation, and every update operation.

#include <atomic>
#include <cmath>
#include <limits>
#include <regex>
#include <thread>

#include "fixture.hpp"
#include "ids/ids.hpp"

namespace qb::store::testing {
namespace {

// Exercises the settings operations against a store opened on a real file in the test's data
// directory. A change goes through one of the store's save calls, and the tests then compare the
// record it returns with what a fresh read gives, the version number, the subscriber's view and
// the bytes on disk. Normalisation and the play-day counter are also run on plain Settings values,
// with no store involved. Within a test the steps build on each other, so versions, tokens and
// snapshots are captured just before the step they are compared with.
class SettingsTest : public StoreTest {
 protected:
  // The file names only the remote section, so each test also relies on open accepting a file with
  // the other settings absent. The fixed token gives later tests a known value to tell a fresh one
  // from.
  void SetUp() override {
    put("settings.json", R"({"remote":{"enabled":true,"token":"tok"}})");
    store = open();
    ASSERT_TRUE(store);
  }
  std::shared_ptr<Store> store;
};

// The version and the watch must move together: one step for a save that succeeds, none for one
// that fails.
TEST_F(SettingsTest, FailedSaveChangesNothingAndASaveAdvancesTheWatchByOne) {
  auto rx = store->subscribe_settings();
  const auto v0 = store->settings_version();
  Settings s = store_get_settings(*store);
  s.max_queue = 42;
  auto ok = store_update_settings(*store, s);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(store->settings_version(), v0 + 1);
  EXPECT_TRUE(rx.has_changed());
  // Marking the value as seen clears the change flag, so has_changed below can only turn true
  // again if the failed save were published.
  EXPECT_EQ(rx.borrow_and_mark().max_queue, 42u);

  // With the directory gone the temporary file cannot be created. The error names
  // settings.json.tmp because the save writes there first, and memory must still hold 42, not 43.
  fs::remove_all(data());
  s.max_queue = 43;
  auto r = store_update_settings(*store, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "writing " + file("settings.json.tmp").string() + ": No such file or directory");
  EXPECT_EQ(store_get_settings(*store).max_queue, 42u);
  EXPECT_EQ(store->settings_version(), v0 + 1);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.borrow().max_queue, 42u);
}

// A list nobody set is still written, as [], and members are indented by two spaces. The temporary
// file must be gone once the save returns.
TEST_F(SettingsTest, SavedFileIsPrettyWithEmptyListsAndNoFinalNewline) {
  ASSERT_TRUE(store_set_launch_at_login(*store, true));
  auto text = get("settings.json");
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\n  \"blockedUsers\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"launchAtLogin\": true,\n"), std::string::npos);
  EXPECT_FALSE(exists("settings.json.tmp"));
}

// Out-of-range numbers mostly move to the nearest bound, so 121 seconds becomes 120. The port is
// different: 1023 falls back to 7840, not to 1024. Values that are not finite have their own
// results: the NaN volume becomes 0 and the infinite margin 0.05, though a finite margin that is
// too large stops at 0.4.
TEST_F(SettingsTest, SanitizeClampsAndNormalises) {
  Settings s;
  s.remote.token = "keep";
  s.max_queue = 0;
  s.max_clip_secs = 121;
  s.viewer_limit_secs = 3600;  // set by hand in the file: the Rules tab stops at 600, the store keeps it
  s.tts.max_chars = 9;
  s.overlay_port = 1023;
  s.master_volume = 1.5f;
  s.audio.monitor_volume = -0.2f;
  s.voice_chat.meme_volume = std::nanf("");
  s.voice_chat.mic_volume = 2.5f;
  s.stage.safe_margin = std::numeric_limits<float>::infinity();
  s.twitch.channel = "  # MyChannel ";
  // Names are trimmed and lowercased before duplicates are dropped, the first occurrence keeps its
  // place, and blank entries vanish. The last name shows that lowercasing reaches beyond ASCII.
  s.blocked_users = {"Bob", " ", "bob", "Alice  ", "ALICE", "\xC3\x89ve"};
  sanitize_settings(s);
  EXPECT_EQ(s.max_queue, 1u);
  EXPECT_EQ(s.max_clip_secs, 120u);
  EXPECT_EQ(s.viewer_limit_secs, 3600u);
  EXPECT_EQ(s.tts.max_chars, 10u);
  EXPECT_EQ(s.overlay_port, 7840);
  EXPECT_EQ(s.master_volume, 1.0f);
  EXPECT_EQ(s.audio.monitor_volume, 0.0f);
  EXPECT_EQ(s.voice_chat.meme_volume, 0.0f);
  EXPECT_EQ(s.voice_chat.mic_volume, 2.0f);
  EXPECT_EQ(s.stage.safe_margin, 0.05f);
  EXPECT_EQ(s.twitch.channel, "mychannel");
  EXPECT_EQ(s.blocked_users, (std::vector<std::string>{"bob", "alice", "\xC3\xA9ve"}));
  EXPECT_EQ(s.remote.token, "keep");

  // Each in/out pair is one field before and after. The rows cover the sides not tried above and
  // the exact limits, which must pass unchanged: queue 100, clip 120 and port 1024.
  struct Bounds {
    std::uint32_t in_queue, out_queue, in_clip, out_clip, in_chars, out_chars;
    std::uint16_t in_port, out_port;
    float in_margin, out_margin, in_mic, out_mic;
  };
  const Bounds cases[] = {
      {250, 100, 0, 1, 0, 10, 0, 7840, 0.5f, 0.4f, 1.7f, 1.7f},
      {100, 100, 120, 120, 501, 500, 1024, 1024, -0.1f, 0.0f, -1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    Settings t;
    t.max_queue = c.in_queue;
    t.max_clip_secs = c.in_clip;
    t.tts.max_chars = c.in_chars;
    t.overlay_port = c.in_port;
    t.stage.safe_margin = c.in_margin;
    t.voice_chat.mic_volume = c.in_mic;
    sanitize_settings(t);
    EXPECT_EQ(t.max_queue, c.out_queue);
    EXPECT_EQ(t.max_clip_secs, c.out_clip);
    EXPECT_EQ(t.tts.max_chars, c.out_chars);
    EXPECT_EQ(t.overlay_port, c.out_port);
    EXPECT_EQ(t.stage.safe_margin, c.out_margin);
    EXPECT_EQ(t.voice_chat.mic_volume, c.out_mic);
  }

  // Only one leading # is removed, so "##two" keeps its second, and spaces are trimmed again after
  // it. The third case starts with an ideographic space, a non-ASCII blank. Its literal is split
  // because A and b are hex digits and would otherwise be read as part of the \x80 escape.
  const std::pair<std::string, std::string> channels[] = {{"##two", "#two"},
                                                          {"# name", "name"},
                                                          {"\xE3\x80\x80"
                                                           "Ab ",
                                                           "ab"}};
  for (const auto& [in, out] : channels) {
    Settings t;
    t.twitch.channel = in;
    sanitize_settings(t);
    EXPECT_EQ(t.twitch.channel, out) << in;
  }
  // A token of nothing but spaces is replaced by 24 random letters and digits, while one with any
  // other content is kept exactly, outer spaces included.
  const std::pair<std::string, bool> tokens[] = {{"", false}, {"   ", false}, {" a b ", true}};
  for (const auto& [in, kept] : tokens) {
    Settings t;
    t.remote.token = in;
    sanitize_settings(t);
    if (kept) EXPECT_EQ(t.remote.token, in);
    else EXPECT_TRUE(std::regex_match(t.remote.token, std::regex("[A-Za-z0-9]{24}"))) << t.remote.token;
  }
}

TEST_F(SettingsTest, WholeRecordSavesKeepApplicationOwnedValues) {
  ASSERT_TRUE(store_record_play_day(*store, "2026-01-01"));
  ASSERT_TRUE(store_count_stream_end(*store));
  // Taken before the token is reset, so this copy still carries "tok" along with the counters
  // recorded above.
  Settings stale = store_get_settings(*store);

  auto reset = store_reset_remote_token(*store);
  ASSERT_TRUE(reset);
  const std::string fresh = reset->remote.token;
  EXPECT_NE(fresh, "tok");

  // A start-up step saving the copy it read earlier must not bring the revoked token back.
  stale.starter_seeded = true;
  auto updated = store_update_settings(*store, stale);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->remote.token, fresh);
  EXPECT_TRUE(updated->starter_seeded);

  // Every field the caller may not set gets a value unlike the stored one, and max_queue is
  // changed as well, so the checks show that the ordinary setting is accepted while the rest stay
  // as the store had them.
  Settings sent = stale;
  sent.remote.token = "attacker";
  sent.play_day = "1999-01-01";
  sent.play_day_plays = 99;
  sent.streams_ended = 77;
  sent.active_days = 55;
  sent.feedback_prompt_done = true;
  sent.max_queue = 5;
  auto replaced = store_replace_settings(*store, sent);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->remote.token, fresh);
  EXPECT_EQ(replaced->play_day, "2026-01-01");
  EXPECT_EQ(replaced->play_day_plays, 1u);
  EXPECT_EQ(replaced->streams_ended, 1u);
  EXPECT_EQ(replaced->active_days, 0u);
  EXPECT_FALSE(replaced->feedback_prompt_done);
  EXPECT_EQ(replaced->max_queue, 5u);

  // The edit function receives the current record, so a field it does not touch, such as the queue
  // of 5, survives.
  auto modified = modify_settings(*store, [](Settings& s) { s.pack_cleanup = "done"; });
  ASSERT_TRUE(modified);
  EXPECT_EQ(modified->pack_cleanup, "done");
  EXPECT_EQ(modified->max_queue, 5u);
  EXPECT_EQ(store_get_settings(*store), *modified);
}

// The first half runs on a bare record: plays for day "d" go from 4 to 5, the next call for that
// day returns false, and a new day starts again at 1. Starting active_days at its maximum shows
// that it stays there and does not wrap to 0.
TEST_F(SettingsTest, FeedbackCountersStopOncePromptIsDone) {
  Settings s;
  s.play_day = "d";
  s.play_day_plays = 4;
  s.active_days = std::numeric_limits<std::uint32_t>::max();
  EXPECT_TRUE(count_play_for_day(s, "d"));
  EXPECT_EQ(s.play_day_plays, 5u);
  EXPECT_EQ(s.active_days, std::numeric_limits<std::uint32_t>::max());
  EXPECT_FALSE(count_play_for_day(s, "d"));
  EXPECT_TRUE(count_play_for_day(s, "e"));
  EXPECT_EQ(s.play_day_plays, 1u);

  ASSERT_TRUE(
      modify_settings(*store, [](Settings& x) { x.streams_ended = std::numeric_limits<std::uint32_t>::max(); }));
  // A counter already at its maximum stays put, yet the call still counts as a save and advances
  // the version by one.
  const auto v = store->settings_version();
  auto ended = store_count_stream_end(*store);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->streams_ended, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(store->settings_version(), v + 1);

  auto first = store_mark_feedback_prompt_done(*store);
  ASSERT_TRUE(first && *first);
  const auto before = get("settings.json");
  const auto v2 = store->settings_version();
  // All three calls run while the list is built, before the first check. Each succeeds but holds
  // no settings, which is how a call reports that there was nothing to save; the version and the
  // file's bytes must not move.
  for (auto r : {store_mark_feedback_prompt_done(*store), store_count_stream_end(*store),
                 store_record_play_day(*store, "2030-01-01")}) {
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
  }
  EXPECT_EQ(store->settings_version(), v2);
  EXPECT_EQ(get("settings.json"), before);
}

TEST_F(SettingsTest, ResetTokenAlwaysDrawsANewOne) {
  auto a = store_reset_remote_token(*store);
  auto b = store_reset_remote_token(*store);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(a->remote.token, std::regex("[A-Za-z0-9]{24}")));
  EXPECT_NE(a->remote.token, b->remote.token);
}

// The picture is stored under the SHA-256 of its decoded bytes, so the same image always maps to
// the same file name, and the setting then holds that name in place of the data URI.
TEST_F(SettingsTest, StageBackgroundFromAJpegDataUri) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0 picture";
  const std::string uri = "data:image/jpeg;base64,/9j/4CBwaWN0dXJl";
  const std::string name = "stage-background-" + ids::sha256_hex(jpeg) + ".jpg";
  Settings s = store_get_settings(*store);
  s.stage.preview_image = uri;
  auto saved = store_update_settings(*store, s);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(saved->stage.preview_image, name);
  EXPECT_EQ(qb::testing::read_file(media() / name), jpeg);
  EXPECT_FALSE(fs::exists(media() / (name + ".tmp")));

  // An existing picture of the same bytes is not written again.
  qb::testing::write_file(media() / name, "marker");
  // The local record still holds the data URI, so this save decodes the picture again. The marker
  // text survives only if the existing file is left alone.
  auto again = store_replace_settings(*store, s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->stage.preview_image, name);
  EXPECT_EQ(qb::testing::read_file(media() / name), "marker");

  // Only the exact lowercase JPEG prefix is converted; these values must come back just as they
  // were sent.
  for (const std::string& other :
       std::vector<std::string>{"data:image/png;base64,iVBORw0KGgo=", "DATA:IMAGE/JPEG;BASE64,/9j/", name, ""}) {
    s.stage.preview_image = other;
    auto r = store_update_settings(*store, s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stage.preview_image, other);
  }

  const auto before = store_get_settings(*store);
  const auto v = store->settings_version();
  // Symbol 42 is the character *, at offset 3 of the base64 text counted from zero. The queue
  // change travels in the same record to show that a bad picture refuses the whole save.
  s.stage.preview_image = "data:image/jpeg;base64,/9j*";
  s.max_queue = 9;
  auto bad = store_update_settings(*store, s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Invalid symbol 42, offset 3.");
  EXPECT_EQ(store_get_settings(*store), before);
  EXPECT_EQ(store->settings_version(), v);
}

TEST_F(SettingsTest, ReadersNeverSeeAFailedOrHalfSave) {
  // The two fields must agree before the thread starts, since its first read may come before the
  // loop's first save.
  ASSERT_TRUE(modify_settings(*store, [](Settings& s) { s.max_queue = s.viewer_limit_secs = 1; }));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      auto s = store_get_settings(*store);
      // Each save sets both fields to one value; a reader must see them agree.
      ASSERT_EQ(s.max_queue, s.viewer_limit_secs);
    }
  });
  for (std::uint32_t i = 1; i <= 50; ++i) {
    auto r = modify_settings(*store, [i](Settings& s) {
      s.max_queue = i;
      s.viewer_limit_secs = i;
    });
    ASSERT_TRUE(r);
  }
  // The reader loops until it sees this flag, so it has to be set before the join or the join
  // would never return.
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace qb::store::testing
