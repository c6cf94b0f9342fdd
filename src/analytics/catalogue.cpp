/*
 * Decides whether a usage signal may be recorded, by comparing it with fixed tables. An event must
 * be listed by name and carry exactly the listed properties, each passing its rule.
 * "settings.changed" takes another path: its "key" property names a row in a second table, and
 * that row's rule judges "value". Whatever is not listed is refused, so a new event, property or
 * word has to be added here before it can be recorded. The tables are built on first use and stay
 * unchanged afterwards.
 */
#include "analytics/catalogue.hpp"
#include "analytics/trigger_words.hpp"

#include <algorithm>
#include <cmath>

#include <vector>

namespace qb::analytics {

namespace {

using Words = std::vector<std::string_view>;

// No rule admits free text: a string passes by being in a fixed list or by keeping to a short
// length and a narrow alphabet. A new rule needs its own case in passes(), or its values are
// refused.
enum class Rule { boolean, version, pack_id, count, language, one_of };

// words matters to one_of alone and bound to count alone, so rows with other rules leave them out.
// key does not own its characters; the rows here use string literals.
struct Prop {
  std::string_view key;
  Rule rule;
  Words words = {};
  double bound = 0;  // count: exclusive upper bound; 0 means none
};

// The order of props is free because they are looked up by key, but keys within an event must be
// distinct for the size comparison in catalogue_accepts() to work.
struct Event {
  std::string_view name;
  std::vector<Prop> props;
};

// Matched whole and case-sensitively: "pt" passes, "pt-BR" does not. These lists are filled during
// static initialisation, so catalogue_accepts() must not be called from another file's static
// initialiser.
const Words kLanguages = {"en", "ru", "uk", "cs", "da", "de", "es", "fi", "fr", "id", "it",
                          "ja", "ko", "nb", "nl", "pl", "pt", "sv", "th", "tr", "vi", "zh"};
const Words kOs = {"windows", "macos", "linux", "other"};

bool in(const Words& words, std::string_view s) { return std::find(words.begin(), words.end(), s) != words.end(); }

// Accepts a real boolean or its lower-case word, so 1 and "True" are refused.
bool is_bool_value(const json::Value& v) {
  return v.is_bool() || (v.is_string() && (v.as_string() == "true" || v.as_string() == "false"));
}

bool is_version_value(const json::Value& v) {
  if (!v.is_string()) return false;
  const auto& s = v.as_string();
  if (s.empty() || s.size() > 24) return false;
  // "1.4.0-beta" passes, while "1.4 beta" fails on the space. Taking the character as unsigned
  // keeps bytes above 127 within the range std::isalnum allows.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

bool is_pack_id_value(const json::Value& v) {
  if (!v.is_string()) return false;
  const auto& s = v.as_string();
  if (s.empty() || s.size() > 40) return false;
  // Plain comparisons keep this to lower-case ASCII whatever the locale: "retro_pack-2" passes,
  // "Retro" does not.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Takes whole numbers from zero up, however they are stored: 3 and 3.0 pass, 2.5 and the string
// "3" do not.
bool is_count(const json::Value& v, double bound) {
  double n;
  switch (v.kind()) {
    case json::Kind::u64: n = static_cast<double>(v.as_u64()); break;
    case json::Kind::i64: return false;  // only negative values are kept signed
    case json::Kind::f64:
      n = v.as_f64();
      // Written as a negated comparison so that NaN, which compares false with everything, is
      // refused together with negative numbers.
      if (!(n >= 0) || std::floor(n) != n) return false;
      break;
    default: return false;
  }
  // The bound itself is refused: "step" with bound 10 takes 0 to 9.
  return bound == 0 || n < bound;
}

bool passes(const Prop& p, const json::Value& v) {
  switch (p.rule) {
    case Rule::boolean: return is_bool_value(v);
    case Rule::version: return is_version_value(v);
    case Rule::pack_id: return is_pack_id_value(v);
    case Rule::count: return is_count(v, p.bound);
    case Rule::language: return v.is_string() && in(kLanguages, v.as_string());
    case Rule::one_of: return v.is_string() && in(p.words, v.as_string());
  }
  // Reached when no case matched; an unknown rule refuses the value.
  return false;
}

Prop one_of(std::string_view key, Words words) { return {key, Rule::one_of, words}; }
// Without a bound, as for "durationMin", whole numbers of any size pass.
Prop count(std::string_view key, double bound = 0) { return {key, Rule::count, {}, bound}; }
Prop boolean(std::string_view key) { return {key, Rule::boolean}; }

// A function-local static is built once even when several threads record their first signals
// together. An event with empty props, such as "card.deleted", must come without properties.
const std::vector<Event>& events() {
  constexpr double kSnapshotBound = 1'000'000;
  static const std::vector<Event> table = {
      {"app.firstLaunch", {}},
      {"app.launched",
       {count("osVersion", 1000),
        one_of("os", kOs),
        one_of("arch", {"x86_64", "aarch64", "other"}),
        {"locale", Rule::language}}},
      {"usage.snapshot",
       {count("cards", kSnapshotBound),
        count("ownCards", kSnapshotBound),
        count("hotkeyCards", kSnapshotBound),
        count("chatCards", kSnapshotBound),
        count("pointsCards", kSnapshotBound),
        count("packs", kSnapshotBound),
        one_of("obsMode", {"none", "browserSource", "websocket"}),
        boolean("twitchConnected"),
        boolean("tipsEnabled"),
        boolean("creditOn"),
        {"language", Rule::language}}},
      {"card.added", {one_of("from", {"import", "library", "search", "giphy"})}},
      {"card.edited",
       {one_of("field", {"name", "emoji", "color", "tags", "favorite", "sound", "visual", "text", "look", "hotkey",
                         "triggers", "cooldown", "license", "tts", "obsActions"})}},
      {"card.deleted", {}},
      {"trigger.configured", {one_of("type", trigger_words())}},
      {"meme.played",
       {one_of("source", {"hotkey", "points", "chat", "test", "tip", "click"}), one_of("kind", {"text", "media"}),
        boolean("live")}},
      {"pack.installed", {{"pack", Rule::pack_id}}},
      {"settings.changed", {}},  // checked by its own table below
      {"update.installed", {{"from", Rule::version}, {"to", Rule::version}}},
      {"update.required.viewed", {}},
      {"view.opened",
       {one_of("view", {"memes", "add", "stream", "viewers", "settings.general", "settings.sound", "settings.playback",
                        "settings.voice", "settings.advanced"})}},
      {"onboarding.step", {count("step", 10)}},
      {"onboarding.source",
       {one_of("source", {"search", "youtube", "tiktok", "twitch_streamer", "reddit", "discord", "friend", "directory",
                          "other", "skip"})}},
      {"onboarding.finished", {boolean("skipped")}},
      {"obs.connected", {one_of("mode", {"browserSource", "websocket"})}},
      {"remote.paired", {}},
      {"httpApi.used", {}},
      {"stream.started", {one_of("trigger", {"manual", "obs"})}},
      {"stream.ended", {one_of("reason", {"ended", "manual", "disconnected"}), count("durationMin")}},
      {"twitch.connected", {}},
      {"tts.used", {one_of("os", kOs)}},
  };
  return table;
}

// Here a row's key is the name of a setting, compared with the content of the "key" property, and
// its rule applies to "value".
const std::vector<Prop>& setting_rules() {
  static const std::vector<Prop> table = {
      boolean("shareUsageData"),
      boolean("safeMode"),
      boolean("checkUpdates"),
      boolean("launchAtLogin"),
      one_of("playMode", {"queue", "interrupt", "overlap"}),
      one_of("streamApp", {"obs", "meld", "other", "xsplit", "streamlabs", "twitchstudio"}),
      {"language", Rule::language},
      one_of("audio.stream", {"device", "overlay"}),
      boolean("audio.monitor"),
      boolean("twitch.enabled"),
      boolean("remote.enabled"),
      boolean("tips.trunePlayer"),
      boolean("tips.truneTts"),
      boolean("voiceChat.enabled"),
      one_of("stage.previewBackground", {"image", "none", "obs"}),
      one_of("stage.canvas", {"portrait", "landscape"}),
      boolean("stage.comboEnabled"),
      one_of("stage.tipLinkMode", {"afterAlerts", "always", "off"}),
      boolean("stage.tipLinkQr"),
      boolean("stage.credit"),
  };
  return table;
}

// {"key": "playMode", "value": "queue"} passes; the value "loop" fails the rule, and a setting
// without a row is refused whatever its value.
bool setting_change_accepted(const json::Object& props) {
  if (props.size() != 2) return false;
  auto key = props.find("key");
  auto value = props.find("value");
  // The string check has to come before the loop, which reads the name with as_string().
  if (key == props.end() || value == props.end() || !key->second.is_string()) return false;
  for (const auto& rule : setting_rules())
    if (rule.key == key->second.as_string()) return passes(rule, value->second);
  return false;
}

}  // namespace

bool catalogue_accepts(std::string_view event, const json::Object& properties) {
  // Has to come before the table lookup, where this event's row lists no properties and would
  // refuse the two it carries.
  if (event == "settings.changed") return setting_change_accepted(properties);
  const auto& table = events();
  auto e = std::find_if(table.begin(), table.end(), [&](const Event& ev) { return ev.name == event; });
  // Equal sizes, together with each listed key being found below, mean nothing extra is present.
  // "meme.played" with source, kind and live passes; a fourth property makes it 4 against 3 and is
  // refused.
  if (e == table.end() || properties.size() != e->props.size()) return false;
  for (const auto& p : e->props) {
    auto v = properties.find(p.key);
    if (v == properties.end() || !passes(p, v->second)) return false;
  }
  return true;
}

}  // namespace qb::analytics
