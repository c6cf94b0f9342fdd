#pragma once
// The installed speech voices: listed through the speech engine, parsed into entries, and the
// choice of a default voice for the application's language from a list kept for the whole run.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "json/record.hpp"
#include "tts/runner.hpp"

namespace qb::tts {

struct VoiceEntry {
  std::string name;      // what selects the voice
  std::string language;  // a language tag such as en-us: ASCII letters, digits and hyphens
  bool operator==(const VoiceEntry&) const = default;
};

}  // namespace qb::tts

template <>
struct qb::json::Record<qb::tts::VoiceEntry> {
  static constexpr std::string_view name = "VoiceEntry";
  static constexpr auto fields =
      std::tuple{field("name", &qb::tts::VoiceEntry::name), field("language", &qb::tts::VoiceEntry::language)};
};

namespace qb::tts {

// Prints one "name<TAB>language" line per voice espeak-ng offers. espeak-ng shows names with
// underscores for spaces, which it does not accept back, so they are turned into spaces.
extern const std::string_view kVoiceListScript;

// Lines "name<TAB>language"; malformed lines are skipped; sorted by language then name (bytes),
// exact duplicates removed.
std::vector<VoiceEntry> parse_voice_list(std::string_view listing);

// The first voice of exactly the language (ASCII case ignored), else the first of the same
// primary language ("nb" also takes "no"), else none.
std::optional<std::string> find_voice(const std::vector<VoiceEntry>& voices, std::string_view language);

// Lists afresh through the voice-list script.
Result<std::vector<VoiceEntry>> list_installed_voices(const SpeechCommand& command = speech_command(),
                                                      std::chrono::milliseconds limit = kScriptLimit);

// [{"name":…,"language":…}, …]
std::string voices_to_json(const std::vector<VoiceEntry>& voices);

// The voice list for default choices, filled by the first successful listing of the run and then
// kept; one caller lists at a time, the others wait and take its list. A failed listing is
// returned to its caller and the next caller tries again.
class DefaultVoiceCache {
 public:
  using Lister = std::function<Result<std::vector<VoiceEntry>>()>;
  explicit DefaultVoiceCache(Lister lister = [] { return list_installed_voices(); }) : lister_(std::move(lister)) {}
  Result<std::vector<VoiceEntry>> get();

 private:
  Lister lister_;
  std::mutex fill_;  // held while listing: one filler at a time
  std::mutex mu_;
  std::optional<std::vector<VoiceEntry>> voices_;
};

}  // namespace qb::tts
