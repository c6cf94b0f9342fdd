// Reading settings.json at the open, with its last good copy settings.json.bak. Every save writes
// the same text to both, stamped with a save count, so a copy left older (a kill between the two
// writes, a copy write that failed) is known: it stands in whole only for the file version it was
// written with, and otherwise fills only the members the damaged file no longer holds.

#include "json/parse.hpp"
#include "log/log.hpp"
#include "store/data/files.hpp"
#include "store/data/internal.hpp"
#include "store/data/migrate.hpp"
#include "store/settings/defaults.hpp"
#include "store/settings/settings_json.hpp"

namespace qb::store {

namespace {

constexpr std::string_view kSaveStamp = "saveCount";

qb::Error for_log(const json::Error& e) { return qb::Error(e.log_text()); }

// One settings file's record as the open reads it: the parsed value, migrated, or else the
// file's own text, unmigrated (the text reader words the refusal).
json::Expected<Settings> settings_of(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return json::unexpected(std::move(value.error()));
  if (value->is_null()) return default_settings();
  if (value->is_object()) migrate_settings_value(value->as_object());
  if (auto s = read_settings_owned(std::move(*value))) return std::move(*s);
  return parse_settings_text(text);
}

// The top-level members of a settings text that reads as an object, migrated.
json::Object members_of(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return {};
  migrate_settings_value(value->as_object());
  return std::move(value->as_object());
}

// Whether every member that still reads of a damaged file is as its copy holds it. A copy of the
// same save count that differs (one of the two edited by hand, or written by another program)
// does not stand in whole: what the damaged file still holds wins.
bool agrees_with(const json::Object& members, std::string_view copy_text) {
  const json::Object copy = members_of(copy_text);
  for (const auto& [key, value] : members) {
    if (key == kSaveStamp) continue;
    auto at = copy.find(key);
    if (at == copy.end() || !(at->second == value)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> take_save_stamp(Settings& s) {
  auto at = s.unknown.find(kSaveStamp);
  if (at == s.unknown.end()) return std::nullopt;
  std::optional<std::uint64_t> stamp;
  if (at->second.kind() == json::Kind::u64) stamp = at->second.as_u64();
  s.unknown.erase(at);
  return stamp;
}

// The stamp is the file's first member, so a file cut short still shows it.
Result<std::string> settings_file_text(const Settings& s, std::uint64_t saves) {
  auto text = settings_file_text(s);
  if (!text) return text;
  constexpr std::string_view open = "{\n  ";
  if (!text->starts_with(open)) return text;
  return std::string(open) + "\"" + std::string(kSaveStamp) + "\": " + std::to_string(saves) + ",\n  " +
         text->substr(open.size());
}

namespace {

// The last good copy as the open found it.
struct CopyRead {
  fs::path path;
  bool readable = false;            // read without an error (it may be absent)
  std::optional<std::string> text;  // none when there is none
  std::optional<Settings> settings;
  std::optional<json::Error> damage;  // when its text does not read as settings
  std::optional<std::uint64_t> stamp;
};

CopyRead read_copy(const fs::path& file) {
  CopyRead copy;
  copy.path = settings_copy_path(file);
  auto read = read_optional_file(copy.path);
  if (!read) {
    log::warn("store", "store: {}", read.error().display());
    return copy;
  }
  copy.readable = true;
  copy.text = std::move(*read);
  if (!copy.text) return copy;
  if (auto c = settings_of(*copy.text)) {
    copy.stamp = take_save_stamp(*c);
    copy.settings = std::move(*c);
  } else {
    copy.damage = std::move(c.error());
  }
  return copy;
}

// One open's reading: the file, its copy, and what it tells and keeps.
struct SettingsOpen {
  const fs::path& path;
  const rt::Clock& clock;
  std::vector<SetAsideFile>& moved;
  CopyRead copy;
  std::vector<fs::path> kept_names;  // the kept names the damaged files took

  // A damaged file takes its kept name as a second name only: it goes when the recovered settings
  // are written over it, so a save the disk refuses leaves it for the next start to salvage again.
  fs::path keep(const fs::path& file, const json::Error& why) {
    auto kept = keep_aside(file, clock.wall_ms());
    if (!kept) {
      log::warn("store", "store: {} is corrupt ({}); left in place: {}", file.string(),
                redact_quoted(for_log(why).display()), kept.error().display());
      return file;
    }
    log_set_aside(file, for_log(why), *kept);
    kept_names.push_back(*kept);
    return *kept;
  }

  // A file gone with its copy still there (deleted by hand, a folder restored in part): the copy
  // comes back, told, and is written under the file's name at once.
  LoadedSettings file_missing() {
    LoadedSettings out;
    if (!copy.settings && copy.damage) return file_and_copy_lost();
    if (!copy.settings) {
      out.settings = default_settings();
      return out;
    }
    log::warn("store", "store: {} is missing; its last good copy {} stands in", path.string(), copy.path.string());
    SetAsideFile told{path, copy.path};
    told.recovered = Recovered::copy_for_missing;
    moved.push_back(std::move(told));
    out.settings = std::move(*copy.settings);
    out.saves = copy.stamp.value_or(0);
    out.rewrite = true;
    return out;
  }

  // The file gone and its copy damaged: what still reads of the copy comes back, kept aside
  // before any save.
  LoadedSettings file_and_copy_lost() {
    LoadedSettings out;
    SetAsideFile told{path, keep(copy.path, *copy.damage)};
    auto salvaged = salvage_settings(*copy.text);
    out.saves = take_save_stamp(salvaged.settings).value_or(0);
    told.recovered = Recovered::some_of_damaged_copy;
    told.reset = std::move(salvaged.reset);
    log::warn("store", "store: {} is missing and its copy damaged; {} settings went back to their defaults",
              path.string(), told.reset.size());
    moved.push_back(std::move(told));
    out.settings = std::move(salvaged.settings);
    out.rewrite = true;
    return out;
  }

  // A copy that is not this file's (older, damaged or gone) is written again, so a later damage
  // finds the copy of what was read.
  LoadedSettings file_reads(Settings read, const std::string& text) {
    LoadedSettings out;
    out.saves = take_save_stamp(read).value_or(0);
    out.settings = std::move(read);
    if (copy.text && *copy.text == text) return out;
    if (copy.damage)
      log::warn("store", "store: {} is damaged ({}); written again from {}", copy.path.string(),
                redact_quoted(for_log(*copy.damage).display()), path.string());
    if (copy.readable)
      if (auto w = write_file_atomic(copy.path, text); !w)
        log::warn("store", "store: updating {}: {}", copy.path.string(), w.error().display());
    return out;
  }

  LoadedSettings file_damaged(const std::string& text, const json::Error& why) {
    LoadedSettings out;
    moved.push_back(SetAsideFile{path, keep(path, why)});
    const std::size_t told = moved.size() - 1;
    out.rewrite = true;
    auto salvaged = salvage_settings(text);
    const std::optional<std::uint64_t> stamp = take_save_stamp(salvaged.settings);
    if (copy.settings && stamp && copy.stamp == stamp && agrees_with(salvaged.members, *copy.text)) {
      // The copy of this very version: nothing is lost.
      moved[told].recovered = Recovered::copy;
      out.settings = std::move(*copy.settings);
      out.saves = *stamp;
      return out;
    }
    if (copy.damage) moved.push_back(SetAsideFile{copy.path, keep(copy.path, *copy.damage)});
    if (copy.settings && !salvaged.reset.empty()) fill_from_older_copy(salvaged, moved[told]);
    moved[told].recovered = Recovered::some;
    moved[told].reset = std::move(salvaged.reset);
    log::warn("store", "store: {} settings of {} went back to their defaults, {} came from an older copy",
              moved[told].reset.size(), path.string(), moved[told].from_copy.size());
    out.settings = std::move(salvaged.settings);
    out.saves = std::max(stamp.value_or(0), copy.stamp.value_or(0));
    return out;
  }

  // The copy may be older: only what the damaged file no longer holds is taken from it.
  void fill_from_older_copy(SalvagedSettings& salvaged, SetAsideFile& told) {
    json::Object members = salvaged.members;
    const json::Object older = members_of(*copy.text);
    std::vector<std::string> still_reset;
    for (const auto& key : salvaged.reset) {
      auto from = older.find(key);
      if (from == older.end()) {
        still_reset.push_back(key);
        continue;
      }
      members.insert_or_assign(key, from->second);
      if (auto s = read_settings_owned(json::Value(members))) {
        salvaged.settings = std::move(*s);
        told.from_copy.push_back(key);
      } else {
        members.erase(key);
        still_reset.push_back(key);
      }
    }
    salvaged.reset = std::move(still_reset);
    (void)take_save_stamp(salvaged.settings);
  }
};

}  // namespace

Result<LoadedSettings> load_settings(const fs::path& path, const rt::Clock& clock, std::vector<SetAsideFile>& moved) {
  auto content = read_optional_file(path);
  if (!content) return fail(std::move(content.error()));
  SettingsOpen open{path, clock, moved, read_copy(path), {}};
  LoadedSettings out;
  if (!*content) out = open.file_missing();
  else if (auto read = settings_of(**content)) out = open.file_reads(std::move(*read), **content);
  else out = open.file_damaged(**content, read.error());
  out.kept_names = std::move(open.kept_names);
  return out;
}

}  // namespace qb::store
