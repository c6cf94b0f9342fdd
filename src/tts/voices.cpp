/*
 * Obtains the installed voices from a shell script, parses its lines into a sorted list and picks
 * a voice for a language from it. DefaultVoiceCache keeps the first list obtained, so later
 * default choices need no child process.
 */
#include "tts/voices.hpp"

#include <algorithm>

#include "json/json.hpp"
#include "text/text.hpp"

namespace qb::tts {

// The listing is captured before it is piped, because a pipeline would report awk's status and
// hide a failure of espeak-ng. NR > 1 skips the heading row.
const std::string_view kVoiceListScript =
    "voices=$(espeak-ng --voices </dev/null) || exit 1\n"
    "printf '%s\\n' \"$voices\" | awk 'NR > 1 && NF >= 4 { name = $4; gsub(\"_\", \" \", name); print name \"\\t\" $2 "
    "}'\n"
    "exit 0\n";

namespace {

bool valid_language(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string_view primary(std::string_view tag) { return tag.substr(0, tag.find('-')); }

}  // namespace

std::vector<VoiceEntry> parse_voice_list(std::string_view listing) {
  std::vector<VoiceEntry> voices;
  std::size_t pos = 0;
  // The last line needs no newline: for a listing of size 3 without one, end becomes 3 and pos 4,
  // which ends the loop.
  while (pos <= listing.size()) {
    auto end = listing.find('\n', pos);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string name = text::trim(line.substr(0, tab));
    std::string language = text::trim(line.substr(tab + 1));
    if (name.empty() || !valid_language(language)) continue;
    voices.push_back({std::move(name), std::move(language)});
  }
  // Sorting brings equal entries together, which std::unique needs, and makes the "first" voice in
  // find_voice independent of the listing's order.
  std::sort(voices.begin(), voices.end(), [](const VoiceEntry& a, const VoiceEntry& b) {
    return std::tie(a.language, a.name) < std::tie(b.language, b.name);
  });
  voices.erase(std::unique(voices.begin(), voices.end()), voices.end());
  return voices;
}

std::optional<std::string> find_voice(const std::vector<VoiceEntry>& voices, std::string_view language) {
  for (const auto& v : voices)
    if (text::ascii_iequals(v.language, language)) return v.name;
  // Reached only when no voice matches the whole tag: "en-gb" then accepts an "en-us" voice, as
  // both reduce to "en".
  auto want = primary(language);
  for (const auto& v : voices) {
    auto have = primary(v.language);
    if (text::ascii_iequals(have, want) || (language == "nb" && have == "no")) return v.name;
  }
  return std::nullopt;
}

Result<std::vector<VoiceEntry>> list_installed_voices(const SpeechCommand& command, std::chrono::milliseconds limit) {
  auto out = run_limited_script(command, kVoiceListScript, kVoiceListUse, limit);
  if (!out) return fail(std::move(out.error()));
  return parse_voice_list(lossy_utf8(out->out));
}

std::string voices_to_json(const std::vector<VoiceEntry>& voices) { return json::write_compact(voices); }

Result<std::vector<VoiceEntry>> DefaultVoiceCache::get() {
  {
    std::lock_guard g(mu_);
    if (voices_) return *voices_;
  }
  // fill_ is taken before mu_, and mu_ is held only briefly, so a running listing does not block
  // the short checks of voices_.
  std::lock_guard filling(fill_);
  {
    std::lock_guard g(mu_);
    if (voices_) return *voices_;  // filled while this caller waited
  }
  auto listed = lister_();
  // voices_ stays unset on failure, which is what lets the next caller try again.
  if (!listed) return listed;
  std::lock_guard g(mu_);
  voices_ = *listed;
  return listed;
}

}  // namespace qb::tts
