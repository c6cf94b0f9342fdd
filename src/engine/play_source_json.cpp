/*
 * Writes sources and activity entries as compact JSON, and finds a source's type word by its
 * position in the variant.
 */
#include "engine/play_source_json.hpp"

#include "engine/engine.hpp"

namespace qb::engine {

const char* source_type(const PlaySource& s) {
  // Must keep the order of `PlaySource`: a TwitchSource has index 4, giving "twitch".
  static constexpr const char* kWords[] = {"manual", "hotkey", "remote", "api", "twitch", "tip", "trune"};
  return kWords[s.index()];
}

std::string play_source_to_json(const PlaySource& s) { return json::write_compact(s); }

std::string play_log_entry_to_json(const PlayLogEntry& e) { return json::write_compact(e); }

std::string activity_to_json(const std::vector<PlayLogEntry>& entries) { return json::write_compact(entries); }

}  // namespace qb::engine
