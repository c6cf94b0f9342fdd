#pragma once
// Reading one input by every route, with the preferred languages pinned so the default
// record is the same on every machine.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "json/parse.hpp"
#include "store/settings/defaults.hpp"
#include "store/settings/settings_json.hpp"
#include "testing/temp.hpp"

namespace qb::settings_test {

// No preferred language: the default `language` is "en".
class PinnedLocale : public ::testing::Test {
 protected:
  qb::testing::ScopedEnv language_{"LANGUAGE", std::nullopt};
  qb::testing::ScopedEnv lc_all_{"LC_ALL", std::nullopt};
  qb::testing::ScopedEnv lc_messages_{"LC_MESSAGES", std::nullopt};
  qb::testing::ScopedEnv lang_{"LANG", "C"};
};

// The error of the value routes ("" when the read succeeds); both value entry points must agree.
inline std::string value_error(std::string_view input) {
  auto parsed = json::parse(input);
  if (!parsed) return "unparsable: " + parsed.error().text();
  auto arg = read_settings_arg(*parsed);
  auto owned = read_settings_owned(std::move(*parsed));
  EXPECT_EQ(arg.has_value(), owned.has_value()) << input;
  if (arg && owned) {
    EXPECT_EQ(*arg, *owned) << input;
  }
  if (!arg && !owned) {
    EXPECT_EQ(arg.error(), owned.error()) << input;
  }
  return arg ? std::string() : arg.error().text();
}

// The error of the text route ("" when the read succeeds).
inline std::string text_error(std::string_view input) {
  auto r = parse_settings_text(input);
  return r ? std::string() : r.error().text();
}

// Reads by every route, expecting the same record from each.
inline Settings read_all(std::string_view input) {
  auto parsed = json::parse(input);
  EXPECT_TRUE(parsed) << input;
  if (!parsed) return {};
  auto by_value = read_settings_arg(*parsed);
  auto by_text = parse_settings_text(input);
  EXPECT_TRUE(by_value) << input << ": " << (by_value ? "" : by_value.error().text());
  EXPECT_TRUE(by_text) << input << ": " << (by_text ? "" : by_text.error().text());
  if (!by_value || !by_text) return {};
  EXPECT_EQ(*by_value, *by_text) << input;
  return *by_value;
}

// An input and how the record it gives differs from the default record.
struct ReadCase {
  const char* input;
  std::function<void(Settings&)> change;
};

// An input that fails, with the error of each route.
struct ErrorCase {
  const char* input;
  const char* value_error;
  const char* text_error;
};

// The record without the members no field reads (those a newer version wrote, which are kept and
// written back): what the cases below say about the fields alone.
inline Settings fields_of(Settings s) {
  s.unknown.clear();
  for (json::Object* m : {&s.audio.unknown, &s.voice_chat.unknown, &s.twitch.unknown, &s.obs.unknown, &s.remote.unknown,
                          &s.tips.unknown, &s.tts.unknown, &s.stage.unknown})
    m->clear();
  for (auto& p : s.stream_presets) p.unknown.clear();
  return s;
}

inline void check_reads(std::initializer_list<ReadCase> cases) {
  for (const auto& c : cases) {
    Settings expected = default_settings();
    c.change(expected);
    EXPECT_EQ(fields_of(read_all(c.input)), expected) << c.input;
  }
}

inline void check_errors(std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(value_error(c.input), c.value_error) << c.input;
    EXPECT_EQ(text_error(c.input), c.text_error) << c.input;
  }
}

}  // namespace qb::settings_test
