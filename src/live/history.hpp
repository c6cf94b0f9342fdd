#pragma once
// The handled-tip history of one service account: the seqs of the last 500 answered alerts,
// oldest first, and the speech outcome reported for each, kept in two small files so a repeated
// alert is answered without playing it again, also after a restart.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qb::live {

inline constexpr std::size_t HISTORY_LIMIT = 500;

struct TipHistory {
  std::deque<std::uint64_t> seqs;
  std::optional<std::filesystem::path> seqs_path;  // none: memory only
  std::map<std::uint64_t, std::string> voices;
  bool operator==(const TipHistory&) const = default;
};

// "trune-live-seqs-{first 16 hex digits of SHA-256(key)}.json" in `data_dir`.
std::filesystem::path tip_history_path(const std::filesystem::path& data_dir, std::string_view account_key);
// The seqs file's name with its extension "json" replaced by "voices.json".
std::filesystem::path voices_path_for(const std::filesystem::path& seqs_path);

// Never fails: a missing or damaged file gives an empty part.
TipHistory load_tip_history(const std::filesystem::path& seqs_path);
// Writes one of the history's files; a failure is logged "live: {failure}: {error}". None: at once.
using HistoryWrite = std::function<void(const std::filesystem::path& path, std::string bytes, std::string failure)>;
// True when the seq was new and is now recorded (and written, when the history has a path);
// a known seq changes nothing, not even its voice.
bool save_tip_history(TipHistory& history, std::uint64_t seq, const std::optional<std::string>& voice,
                      const HistoryWrite& write = {});
std::optional<std::string> lookup_spoken_voice(const TipHistory& history, std::uint64_t seq);
bool history_has(const TipHistory& history, std::uint64_t seq);
// The largest handled seq, 0 for none.
std::uint64_t history_last_seq(const TipHistory& history);

}  // namespace qb::live
