// Every change of the settings after start-up: normalise, save durably, publish (under the
// settings writer's mutex, as the store's lock rule says).

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "ids/ids.hpp"
#include "json/record_ranges.hpp"
#include "store/data/base64.hpp"
#include "store/data/files.hpp"
#include "store/data/internal.hpp"
#include "store/item/entry_ids.hpp"
#include "store/settings/json_tables.hpp"
#include "text/text.hpp"

namespace qb::store {

namespace {

constexpr std::string_view kJpegDataUri = "data:image/jpeg;base64,";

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
  next.audio.server_names = stored.audio.server_names;
}

Result<Settings> always_saved(Result<std::optional<Settings>> r) {
  if (!r) return fail(std::move(r.error()));
  return std::move(**r);
}

}  // namespace

Result<std::optional<Settings>> Store::apply_settings_change(const std::function<bool(Settings&)>& change) {
  std::lock_guard writer(settings_writer_);
  Settings copy = contents_.settings;
  if (!change(copy)) return std::optional<Settings>{};
  // A change that rebuilds a list (the devices' server names) keeps its records' newer members.
  keep_unknown_members(copy, contents_.settings);
  sanitize_settings(copy);
  auto saved = save_settings(std::move(copy));
  if (!saved) return fail(std::move(saved.error()));
  return std::optional<Settings>(std::move(*saved));
}

Result<Settings> Store::save_whole_record(Settings next) {
  if (auto bg = save_stage_background(*this, next); !bg) return fail(std::move(bg.error()));
  std::lock_guard writer(settings_writer_);
  keep_application_owned(next, contents_.settings);
  keep_unknown_members(next, contents_.settings);
  sanitize_settings(next);
  return save_settings(std::move(next));
}

void sanitize_settings(Settings& s) {
  // The bounds are the key table's (store/settings/json_tables.hpp), which the windows read too.
  static const Settings kDefaults;
  json::hold_to_ranges(s, kDefaults);
  s.twitch.channel = normalise_channel(s.twitch.channel);
  give_entry_ids(s.stage.avoid, "a");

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

Result<Settings> Store::update_settings(Settings next) { return save_whole_record(std::move(next)); }

Result<Settings> Store::replace_settings(Settings next) { return save_whole_record(std::move(next)); }

Result<Settings> Store::modify_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard writer(settings_writer_);
  Settings copy = contents_.settings;
  change(copy);
  keep_unknown_members(copy, contents_.settings);
  if (auto bg = save_stage_background(*this, copy); !bg) return fail(std::move(bg.error()));
  sanitize_settings(copy);
  return save_settings(std::move(copy));
}

Result<Settings> Store::set_launch_at_login(bool on) {
  return always_saved(apply_settings_change([on](Settings& s) {
    s.launch_at_login = on;
    return true;
  }));
}

Result<Settings> Store::reset_remote_token() {
  return always_saved(apply_settings_change([](Settings& s) {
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

Result<std::optional<Settings>> Store::record_play_day(std::string_view day) {
  // Most plays change nothing (the day already has its five): those are told from the snapshot,
  // without the store's write lock and a copy of the settings on every play.
  auto now = settings_snapshot();
  if (now->feedback_prompt_done || (now->play_day == day && now->play_day_plays > 4)) return std::optional<Settings>{};
  return apply_settings_change([day](Settings& s) { return !s.feedback_prompt_done && count_play_for_day(s, day); });
}

Result<std::optional<Settings>> Store::mark_feedback_prompt_done() {
  return apply_settings_change([](Settings& s) {
    if (s.feedback_prompt_done) return false;
    s.feedback_prompt_done = true;
    return true;
  });
}

Result<std::optional<Settings>> Store::count_stream_end() {
  return apply_settings_change([](Settings& s) {
    if (s.feedback_prompt_done) return false;
    s.streams_ended = saturating_inc(s.streams_ended);
    return true;
  });
}

}  // namespace qb::store
