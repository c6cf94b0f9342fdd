/*
 * Gives the JSON tests plain structs and the specialisations that tie their members to JSON keys.
 * Reading a Card follows Record<Card>::fields down into Sound, Look and, through Union<Trigger>,
 * the trigger whose word equals the tag. Keys that are absent take their value from defaults(),
 * from or_value or from the member initialisers, and the numbers differ between these so that a
 * test can see which source was used. The specialisations must stand before code that reads or
 * writes the types. read_all sends one text through the readers for comparison, and
 * prefs_defaults_built is a counter shared by the whole test program.
 */
#pragma once
// Small records shaped like the card and settings records, covering every table feature:
// record defaults, literal defaults, optional and required keys, omitted keys, f32 fields,
// enumerations, a tagged union and nested lists.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"

namespace qb::json::testing {

// The position of an enumerator picks its word in Enum<Role>::words: mod is 2 and so "mod".
// Reordering one list without the other changes the JSON silently.
enum class Role { sub, vip, mod };
enum class Kind2 { image, video };
enum class Mode { overlap, queue, interrupt };

// Every member is optional so that an unset value stays distinct from a set one: show_name false
// is not the same as no show_name.
struct Look {
  std::optional<std::string> preset;
  std::optional<std::string> bg;
  std::optional<std::uint32_t> dur;
  std::optional<bool> show_name;
  // Memberwise equality lets tests compare whole records; floats in such records have to match
  // exactly.
  bool operator==(const Look&) const = default;
};

struct Sound {
  std::string file;
  // Record<Sound> declares no defaults(), so these initialisers are the only defaults the type
  // has.
  float volume = 0.8f;
  std::uint32_t start_ms = 0;
  std::optional<std::uint32_t> end_ms;
  bool operator==(const Sound&) const = default;
};

struct ChatCommand {
  std::string command;
  std::vector<Role> roles;
  bool operator==(const ChatCommand&) const = default;
};
struct Cheer {
  std::uint32_t min_bits = 0;
  std::optional<std::uint32_t> max_bits;
  bool operator==(const Cheer&) const = default;
};
struct Raid {
  std::uint32_t min_viewers = 0;
  bool operator==(const Raid&) const = default;
};
struct FileSource {
  std::string file;
  Kind2 kind = Kind2::image;
  bool operator==(const FileSource&) const = default;
};
using Trigger = std::variant<ChatCommand, Cheer, Raid>;

// The initialisers here are not the JSON defaults: Record<Card>::defaults() replaces some of them.
struct Card {
  std::string id;
  std::string name;
  std::string emoji;
  std::string color;
  std::vector<std::string> tags;
  bool favorite = false;
  std::optional<Sound> sound;
  std::optional<Look> look;
  std::optional<std::string> hotkey;
  std::vector<Trigger> triggers;
  // A plain Card{} has 0 here, while the record default is 10.
  std::uint32_t cooldown_secs = 0;
  std::int64_t created_at = 0;
  std::optional<double> min_amount;
  std::string effect;  // runtime only: no key
  bool operator==(const Card&) const = default;
};

struct Goal {
  std::string title;
  std::uint64_t amount = 0;
  bool operator==(const Goal&) const = default;
};

struct Audio {
  Mode mode = Mode::overlap;
  // One of three values for master: 1.0 in a plain Audio, 0.5 as the literal default of its key,
  // 0.9 inside the record default of Prefs.
  float master = 1.0f;
  bool operator==(const Audio&) const = default;
};

struct Prefs {
  std::string language;
  std::uint16_t overlay_port = 0;
  bool safe_mode = false;
  float master_volume = 0;
  Mode play_mode = Mode::overlap;
  std::optional<std::string> panic_hotkey;
  Audio audio;
  // Reuses Sound as a nested record that is not optional, so it is present even when a text leaves
  // it out.
  Sound tts;
  std::vector<Role> exempt;
  std::vector<Goal> goals;
  bool operator==(const Prefs&) const = default;
};

// The record default of Prefs, counted so tests can check it is built once per read.
inline int prefs_defaults_built = 0;

}  // namespace qb::json::testing

namespace qb::json {
using namespace qb::json::testing;

template <>
struct Enum<Role> {
  // The array size is fixed by hand; a new enumerator needs a larger size and its word at the same
  // position.
  static constexpr std::array<std::string_view, 3> words{"sub", "vip", "mod"};
};
template <>
struct Enum<Kind2> {
  static constexpr std::array<std::string_view, 2> words{"image", "video"};
};
template <>
struct Enum<Mode> {
  static constexpr std::array<std::string_view, 3> words{"overlap", "queue", "interrupt"};
};

// An absent key is accepted and an unset member is left out on writing, so an empty Look can
// become an object without keys.
template <>
struct Record<Look> {
  static constexpr std::string_view name = "Look";
  static constexpr auto fields = std::tuple{
      field("preset", &Look::preset).optional().omit_empty(), field("bg", &Look::bg).optional().omit_empty(),
      field("dur", &Look::dur).optional().omit_empty(), field("showName", &Look::show_name).optional().omit_empty()};
};

template <>
struct Record<Sound> {
  static constexpr std::string_view name = "Sound";
  // The key endMs has no omit_empty, unlike the optional keys of Look.
  static constexpr auto fields = std::tuple{field("file", &Sound::file), field("volume", &Sound::volume),
                                            field("startMs", &Sound::start_ms), field("endMs", &Sound::end_ms)};
};

template <>
struct Record<ChatCommand> {
  // The name is the one for messages, the word is the value of the tag in JSON, as in
  // {"type":"chatCommand","command":"x"}.
  static constexpr std::string_view name = "Trigger::ChatCommand";
  static constexpr std::string_view word = "chatCommand";
  static constexpr auto fields =
      std::tuple{field("command", &ChatCommand::command).required(), field("roles", &ChatCommand::roles)};
};
// minBits is required although the member starts at 0: a missing lower bound is an error, not a
// silent 0. maxBits may be absent, which leaves the range without an upper bound.
template <>
struct Record<Cheer> {
  static constexpr std::string_view name = "Trigger::Cheer";
  static constexpr std::string_view word = "cheer";
  static constexpr auto fields =
      std::tuple{field("minBits", &Cheer::min_bits).required(), field("maxBits", &Cheer::max_bits).optional()};
};
template <>
struct Record<Raid> {
  static constexpr std::string_view name = "Trigger::Raid";
  static constexpr std::string_view word = "raid";
  static constexpr auto fields = std::tuple{field("minViewers", &Raid::min_viewers).required()};
};
// Holds only the tag key; the words come from the Record of each alternative, so they must differ
// from one another.
template <>
struct Union<Trigger> {
  static constexpr std::string_view name = "Trigger";
  static constexpr std::string_view tag = "type";
};

template <>
struct Record<Card> {
  static constexpr std::string_view name = "Card";
  // Names the member that is kept out of the field table on purpose.
  static constexpr auto unkeyed = std::tuple{&Card::effect};
  // Starts from the member initialisers and changes three of them; the rest, such as favorite,
  // keep their initial values.
  static Card defaults() {
    Card c;
    c.emoji = "\xF0\x9F\x94\x94";
    c.color = "yellow";
    c.cooldown_secs = 10;
    return c;
  }
  // The order of this table is the order of field indexes, so moving an entry shifts the indexes
  // of those after it.
  static constexpr auto fields = std::tuple{
      field("id", &Card::id),
      field("name", &Card::name),
      field("emoji", &Card::emoji),
      field("color", &Card::color),
      field("tags", &Card::tags),
      field("favorite", &Card::favorite),
      field("sound", &Card::sound),
      field("look", &Card::look).omit_empty(),
      field("hotkey", &Card::hotkey),
      field("triggers", &Card::triggers),
      field("cooldownSecs", &Card::cooldown_secs),
      field("createdAt", &Card::created_at),
      field("minAmount", &Card::min_amount),
  };
};

// Both keys are required, so a goal without an amount is refused instead of reading as 0.
template <>
struct Record<Goal> {
  static constexpr std::string_view name = "Goal";
  static constexpr auto fields =
      std::tuple{field("title", &Goal::title).required(), field("amount", &Goal::amount).required()};
};

template <>
struct Record<Audio> {
  static constexpr std::string_view name = "Audio";
  // The literal defaults belong to the keys, so they differ from both Audio{} and the audio inside
  // the Prefs default.
  static constexpr auto fields =
      std::tuple{field("mode", &Audio::mode).or_value(Mode::queue), field("master", &Audio::master).or_value(0.5f)};
};

template <>
struct Record<Prefs> {
  static constexpr std::string_view name = "Prefs";
  static Prefs defaults() {
    // Any call moves the counter, so a test has to reset it or compare it with an earlier reading.
    ++prefs_defaults_built;
    Prefs p;
    p.language = "en";
    p.overlay_port = 7840;
    p.master_volume = 0.8f;
    p.panic_hotkey = "F12";
    // Only master is changed; the mode stays overlap from the initialiser, not the queue of
    // Audio's own table.
    p.audio.master = 0.9f;
    return p;
  }
  static constexpr auto fields = std::tuple{
      field("language", &Prefs::language),  field("overlayPort", &Prefs::overlay_port),
      field("safeMode", &Prefs::safe_mode), field("masterVolume", &Prefs::master_volume),
      field("playMode", &Prefs::play_mode), field("panicHotkey", &Prefs::panic_hotkey),
      field("audio", &Prefs::audio),        field("tts", &Prefs::tts),
      field("exempt", &Prefs::exempt),      field("goals", &Prefs::goals),
  };
};

}  // namespace qb::json

namespace qb::json::testing {

// Reads `text` by every route: the parsed value (kept and handed over) and the text itself.
template <class T>
struct Routes {
  // Read from a parsed value that is left intact.
  Expected<T> value;
  // Read from a parsed value that is handed over and may be taken apart.
  Expected<T> owned;
  // Read straight from the text, without going through parse first.
  Expected<T> text;
};

// If the text does not parse, the first two results carry the parser's error and the text reader
// still runs, so its error can be compared with theirs.
template <class T>
Routes<T> read_all(std::string_view text) {
  auto v = parse(text);
  if (!v) return {unexpected(v.error()), unexpected(v.error()), read_text<T>(text)};
  auto kept = read_value<T>(*v);
  // The handed-over read gets its own copy, which leaves the parsed value whole.
  Value copy = *v;
  return {std::move(kept), read_value<T>(std::move(copy)), read_text<T>(text)};
}

// A success gives "(ok)", so a test that expects an error shows a plain text mismatch instead of
// touching an error that is not there.
inline std::string error_text(const auto& r) { return r ? std::string("(ok)") : r.error().text(); }

}  // namespace qb::json::testing
