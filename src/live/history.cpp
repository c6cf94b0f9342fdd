/*
 * Loads, queries and extends the record of answered alerts for one account. Loading takes the seqs
 * first, because a voice is kept only when its seq is in that list. Saving changes memory first,
 * then hands over both files whole, seqs before voices. The deque is in order of recording, not of
 * number, so trimming works from the front while the largest seq has to be searched for.
 */
#include "live/history.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "ids/ids.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "store/data/files.hpp"

namespace qb::live {

namespace fs = std::filesystem;

fs::path tip_history_path(const fs::path& data_dir, std::string_view account_key) {
  // Hashing gives a name of fixed length that is valid whatever characters the key holds.
  return data_dir / ("trune-live-seqs-" + ids::sha256_hex(account_key).substr(0, 16) + ".json");
}

fs::path voices_path_for(const fs::path& seqs_path) {
  fs::path p = seqs_path;
  p.replace_extension("voices.json");
  return p;
}

namespace {

std::optional<std::string> read_whole(const fs::path& path) {
  auto r = store::read_optional_file(path);
  if (!r) return std::nullopt;
  return *r;
}

std::optional<std::map<std::uint64_t, std::string>> parse_voices(std::string_view text) {
  auto raw = json::read_text<std::map<std::string, std::string>>(text);
  if (!raw) return std::nullopt;
  std::map<std::uint64_t, std::string> out;
  for (auto& [key, voice] : *raw) {
    std::uint64_t seq = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), seq);
    // The whole key must be a decimal number that fits 64 bits. "12x" stops early and "" has no
    // digits; one such key discards the voices of the whole file.
    if (ec != std::errc() || end != key.data() + key.size() || key.empty()) return std::nullopt;
    out[seq] = std::move(voice);
  }
  return out;
}

void write_logged(const fs::path& path, std::string bytes, std::string failure) {
  if (auto r = store::write_file_atomic(path, bytes); !r)
    log::warn("live", "live: {}: {}", failure, r.error().display());
}

}  // namespace

TipHistory load_tip_history(const fs::path& seqs_path) {
  TipHistory h;
  h.seqs_path = seqs_path;
  if (auto text = read_whole(seqs_path)) {
    if (auto seqs = json::read_text<std::vector<std::uint64_t>>(*text)) {
      // A file with 520 seqs skips the first 20, so the most recently recorded 500 stay.
      std::size_t skip = seqs->size() > HISTORY_LIMIT ? seqs->size() - HISTORY_LIMIT : 0;
      h.seqs.assign(seqs->begin() + static_cast<std::ptrdiff_t>(skip), seqs->end());
    }
  }
  if (auto text = read_whole(voices_path_for(seqs_path))) {
    if (auto voices = parse_voices(*text)) {
      for (auto& [seq, voice] : *voices)
        if (history_has(h, seq)) h.voices[seq] = std::move(voice);
    }
  }
  return h;
}

bool history_has(const TipHistory& history, std::uint64_t seq) {
  return std::find(history.seqs.begin(), history.seqs.end(), seq) != history.seqs.end();
}

std::uint64_t history_last_seq(const TipHistory& history) {
  if (history.seqs.empty()) return 0;
  return *std::max_element(history.seqs.begin(), history.seqs.end());
}

bool save_tip_history(TipHistory& history, std::uint64_t seq, const std::optional<std::string>& voice,
                      const HistoryWrite& write) {
  if (history_has(history, seq)) return false;
  history.seqs.push_back(seq);
  while (history.seqs.size() > HISTORY_LIMIT) {
    // The voice goes first, while front() still names its seq.
    history.voices.erase(history.seqs.front());
    history.seqs.pop_front();
  }
  if (voice) history.voices[seq] = *voice;
  if (history.seqs_path) {
    const HistoryWrite& put = write ? write : HistoryWrite(write_logged);
    std::vector<std::uint64_t> seqs(history.seqs.begin(), history.seqs.end());
    put(*history.seqs_path, json::write_compact(seqs), "saving " + history.seqs_path->string());
    std::map<std::string, std::string> voices;
    // JSON object keys are text, so the seqs become decimal strings, which parse_voices turns back
    // into numbers.
    for (const auto& [s, v] : history.voices) voices[std::to_string(s)] = v;
    fs::path voices_path = voices_path_for(*history.seqs_path);
    put(voices_path, json::write_compact(voices), "saving " + voices_path.string());
  }
  return true;
}

std::optional<std::string> lookup_spoken_voice(const TipHistory& history, std::uint64_t seq) {
  auto it = history.voices.find(seq);
  if (it == history.voices.end()) return std::nullopt;
  return it->second;
}

}  // namespace qb::live
