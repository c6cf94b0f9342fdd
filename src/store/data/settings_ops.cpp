// Every change of the settings after start-up: normalise, save durably, publish.
// A change holds the settings writer's mutex across the copy, the write and the flush; the store
// lock is taken only to publish (inside store_save_settings), so plays reading the settings never
// wait for the disk.

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "ids/ids.hpp"
#include "store/data/base64.hpp"
#include "store/data/files.hpp"
#include "store/data/internal.hpp"
#include "text/text.hpp"

namespace qb::store {

namespace {

constexpr std::string_view kJpegDataUri = "data:image/jpeg;base64,";
constexpr std::uint16_t kDefaultOverlayPort = 7840;

float unit_volume(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

std::uint32_t saturating_inc(std::uint32_t v) { return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1; }

std::string normalise_channel(std::string_view raw) {
  std::string s = text::trim(raw);
  if (!s.empty() && s.front() == '#') s.erase(0, 1);
  return text::to_lower(text::trim(s));
}

// The values only the application itself changes; a record coming from outside the lock keeps
// the stored ones.
void keep_application_owned(Settings& next, const Settings& stored) {
  next.remote.token = stored.remote.token;
  next.play_day = stored.play_day;
  next.play_day_plays = stored.play_day_plays;
  next.streams_ended = stored.streams_ended;
  next.active_days = stored.active_days;
  next.feedback_prompt_done = stored.feedback_prompt_done;
}

// Takes the lock, changes a copy, and saves it when `change` reports a change.
Result<std::optional<Settings>> apply_settings_change(Store& store, const std::function<bool(Settings&)>& change) {
  std::lock_guard writer(StoreAccess::settings_writer(store));
  Settings& slot = StoreAccess::contents(store).settings;
  Settings copy = slot;
  if (!change(copy)) return std::optional<Settings>{};
  sanitize_settings(copy);
  auto saved = store_save_settings(store, slot, std::move(copy));
  if (!saved) return fail(std::move(saved.error()));
  return std::optional<Settings>(std::move(*saved));
}

Result<Settings> always_saved(Result<std::optional<Settings>> r) {
  if (!r) return fail(std::move(r.error()));
  return std::move(**r);
}

Result<Settings> save_whole_record(Store& store, Settings next) {
  if (auto bg = save_stage_background(store, next); !bg) return fail(std::move(bg.error()));
  std::lock_guard writer(StoreAccess::settings_writer(store));
  Settings& slot = StoreAccess::contents(store).settings;
  keep_application_owned(next, slot);
  sanitize_settings(next);
  return store_save_settings(store, slot, std::move(next));
}

}  // namespace

void sanitize_settings(Settings& s) {
  s.master_volume = unit_volume(s.master_volume);
  s.audio.monitor_volume = unit_volume(s.audio.monitor_volume);
  s.voice_chat.meme_volume = unit_volume(s.voice_chat.meme_volume);
  // Not-a-number would be written as null and make the whole file unreadable at the next start.
  s.voice_chat.mic_volume =
      std::isnan(s.voice_chat.mic_volume) ? 0.0f : std::clamp(s.voice_chat.mic_volume, 0.0f, 2.0f);
  s.tts.max_chars = std::clamp<std::uint32_t>(s.tts.max_chars, 10, 500);
  if (s.overlay_port <= 1023) s.overlay_port = kDefaultOverlayPort;
  s.max_queue = std::clamp<std::uint32_t>(s.max_queue, 1, 100);
  s.max_clip_secs = std::clamp<std::uint32_t>(s.max_clip_secs, 1, 120);
  float& margin = s.stage.safe_margin;
  margin = std::isfinite(margin) ? std::clamp(margin, 0.0f, 0.4f) : 0.05f;
  s.twitch.channel = normalise_channel(s.twitch.channel);

  std::vector<std::string> users;
  std::unordered_set<std::string> seen;
  for (const auto& raw : s.blocked_users) {
    std::string u = text::to_lower(text::trim(raw));
    if (u.empty() || !seen.insert(u).second) continue;
    users.push_back(std::move(u));
  }
  s.blocked_users = std::move(users);

  if (text::trim(s.remote.token).empty()) s.remote.token = ids::random_token(kRemoteTokenLength);
}

Status save_stage_background(const Store& store, Settings& s) {
  auto& image = s.stage.preview_image;
  if (!image || !image->starts_with(kJpegDataUri)) return {};
  auto bytes = decode_base64(std::string_view(*image).substr(kJpegDataUri.size()));
  if (!bytes) return fail(std::move(bytes.error()));
  std::string name = std::string(kStageBackgroundPrefix) + ids::sha256_hex(*bytes) + ".jpg";
  fs::path path = store.media_dir() / name;
  std::error_code ec;
  // Pictures with the same bytes share one file; it is only ever written whole, so one that
  // exists is complete.
  if (!fs::exists(path, ec)) {
    if (auto w = write_file_atomic(path, *bytes); !w) return w;
  }
  image = std::move(name);
  return {};
}

Result<Settings> store_update_settings(Store& store, Settings next) {
  return save_whole_record(store, std::move(next));
}

Result<Settings> store_replace_settings(Store& store, Settings next) {
  return save_whole_record(store, std::move(next));
}

Result<Settings> modify_settings(Store& store, const std::function<void(Settings&)>& change) {
  std::lock_guard writer(StoreAccess::settings_writer(store));
  Settings& slot = StoreAccess::contents(store).settings;
  Settings copy = slot;
  change(copy);
  if (auto bg = save_stage_background(store, copy); !bg) return fail(std::move(bg.error()));
  sanitize_settings(copy);
  return store_save_settings(store, slot, std::move(copy));
}

Result<Settings> store_set_launch_at_login(Store& store, bool on) {
  return always_saved(apply_settings_change(store, [on](Settings& s) {
    s.launch_at_login = on;
    return true;
  }));
}

Result<Settings> store_reset_remote_token(Store& store) {
  return always_saved(apply_settings_change(store, [](Settings& s) {
    s.remote.token.clear();  // sanitising draws the new one
    return true;
  }));
}

bool count_play_for_day(Settings& s, std::string_view day) {
  if (s.play_day != day) {
    s.play_day = std::string(day);
    s.play_day_plays = 1;
    return true;
  }
  if (s.play_day_plays > 4) return false;
  // The fifth play of a day makes it an active day.
  if (s.play_day_plays == 4) s.active_days = saturating_inc(s.active_days);
  s.play_day_plays += 1;
  return true;
}

Result<std::optional<Settings>> store_record_play_day(Store& store, std::string_view day) {
  // Most plays change nothing (the day already has its five): those are told from the snapshot,
  // without the store's write lock and a copy of the settings on every play.
  auto now = store.settings_snapshot();
  if (now->feedback_prompt_done || (now->play_day == day && now->play_day_plays > 4)) return std::optional<Settings>{};
  return apply_settings_change(store,
                               [day](Settings& s) { return !s.feedback_prompt_done && count_play_for_day(s, day); });
}

Result<std::optional<Settings>> store_mark_feedback_prompt_done(Store& store) {
  return apply_settings_change(store, [](Settings& s) {
    if (s.feedback_prompt_done) return false;
    s.feedback_prompt_done = true;
    return true;
  });
}

Result<std::optional<Settings>> store_count_stream_end(Store& store) {
  return apply_settings_change(store, [](Settings& s) {
    if (s.feedback_prompt_done) return false;
    s.streams_ended = saturating_inc(s.streams_ended);
    return true;
  });
}

}  // namespace qb::store
