/*
 * Turns a normalized shortcut text into a Shortcut with modifier bits, a key index, an X keysym
 * and the key's table name. parse_shortcut splits the text at each plus, sends the leading tokens
 * to find_modifier and the last to find_key. Both the index and the two fields read through it
 * refer to key_table, which is built once and never changes afterwards.
 */
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "hotkeys/shortcut.hpp"
#include "text/text.hpp"

namespace qb::hotkeys {

namespace {

// `name` is matched without regard to ASCII case and is also what parse_shortcut copies into
// key_name, whatever spelling the input used.
struct Key {
  std::string name;
  std::uint32_t keysym;
};

// Key code names as browsers report them, plus their plain spellings ("K", "1", "Esc").
const std::vector<Key>& key_table() {
  // Built on first use, and thread-safe as a function-local static. A key's position is its number
  // in Shortcut, so reordering or inserting entries renumbers the keys behind them.
  static const std::vector<Key> table = [] {
    std::vector<Key> t;
    // Letters take the lowercase keysyms, the ones a key gives without Shift. They fill positions
    // 0 to 25, and the digits follow at 26 to 35.
    for (char c = 'A'; c <= 'Z'; ++c)
      t.push_back({std::string("Key") + c, static_cast<std::uint32_t>(XK_a + (c - 'A'))});
    for (char c = '0'; c <= '9'; ++c)
      t.push_back({std::string("Digit") + c, static_cast<std::uint32_t>(XK_0 + (c - '0'))});
    // Relies on the X keysyms for F1 to F24 being consecutive: F13 is XK_F1 + 12.
    for (int i = 1; i <= 24; ++i) t.push_back({"F" + std::to_string(i), static_cast<std::uint32_t>(XK_F1 + (i - 1))});
    for (int i = 0; i <= 9; ++i) t.push_back({"Numpad" + std::to_string(i), static_cast<std::uint32_t>(XK_KP_0 + i)});
    // The array size must match the number of entries: a larger one would pad the table with
    // nameless keys, a smaller one does not compile.
    const std::array<Key, 44> named{{
        {"Period", XK_period},
        {"Comma", XK_comma},
        {"Slash", XK_slash},
        {"Backslash", XK_backslash},
        {"Semicolon", XK_semicolon},
        {"Quote", XK_apostrophe},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Minus", XK_minus},
        {"Equal", XK_equal},
        {"Backquote", XK_grave},
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Tab", XK_Tab},
        {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Prior},
        {"PageDown", XK_Next},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadSubtract", XK_KP_Subtract},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadDecimal", XK_KP_Decimal},
        {"NumpadEnter", XK_KP_Enter},
        {"NumpadEqual", XK_KP_Equal},
        {"PrintScreen", XK_Print},
        {"ScrollLock", XK_Scroll_Lock},
        {"Pause", XK_Pause},
        {"ContextMenu", XK_Menu},
        {"IntlBackslash", XK_less},
        {"MediaPlayPause", XF86XK_AudioPlay},
        {"MediaStop", XF86XK_AudioStop},
        {"MediaTrackNext", XF86XK_AudioNext},
        {"MediaTrackPrevious", XF86XK_AudioPrev},
        {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
        {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    }};
    t.insert(t.end(), named.begin(), named.end());
    t.push_back({"AudioVolumeMute", XF86XK_AudioMute});
    return t;
  }();
  return table;
}

// Tries the table names first and the plain spellings second, so an exact name wins over an alias.
// "k" matches no name, becomes "KeyK" and is found at position 10; "1" becomes "Digit1" at
// position 27. Returns nullopt when both passes fail.
std::optional<std::uint16_t> find_key(std::string_view token) {
  const auto& t = key_table();
  for (std::size_t i = 0; i < t.size(); ++i)
    if (text::ascii_iequals(t[i].name, token)) return static_cast<std::uint16_t>(i);
  // Plain spellings: a single letter or digit, and "Esc"/"Return".
  std::string alias;
  // The cast to unsigned char is required: isalpha and toupper are undefined for negative values,
  // which a plain char outside ASCII can have.
  if (token.size() == 1 && std::isalpha(static_cast<unsigned char>(token[0])))
    alias = std::string("Key") + static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
  else if (token.size() == 1 && std::isdigit(static_cast<unsigned char>(token[0])))
    alias = std::string("Digit") + token[0];
  else if (text::ascii_iequals(token, "Esc")) alias = "Escape";
  else if (text::ascii_iequals(token, "Return")) alias = "Enter";
  else if (text::ascii_iequals(token, "Up") || text::ascii_iequals(token, "Down") ||
           text::ascii_iequals(token, "Left") || text::ascii_iequals(token, "Right"))
    alias = "Arrow" + std::string(token);
  // Without an alias the second pass has nothing to look for.
  if (alias.empty()) return std::nullopt;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (text::ascii_iequals(t[i].name, alias)) return static_cast<std::uint16_t>(i);
  return std::nullopt;
}

// Knows only the four canonical names, in any case. Aliases such as "Ctrl" have to pass through
// normalize_accelerator before they get here.
std::optional<std::uint8_t> find_modifier(std::string_view token) {
  if (text::ascii_iequals(token, "Control")) return kControl;
  if (text::ascii_iequals(token, "Shift")) return kShift;
  if (text::ascii_iequals(token, "Alt")) return kAlt;
  if (text::ascii_iequals(token, "Super")) return kSuper;
  return std::nullopt;
}

}  // namespace

// Order matters: every token but the last must be a modifier and the last must be a key.
// "Control+Shift+K" sets two modifiers and finds "KeyK", while "K+Control" fails because "K" is
// not a modifier. A lone key such as "F5" passes without modifiers.
Result<Shortcut> parse_shortcut(std::string_view normalized) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = normalized.find('+', start);
    // Runs at least once, so `tokens` is never empty and `back()` below is valid; an empty text
    // gives one empty token and ends as "has no key".
    tokens.push_back(normalized.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Shortcut s;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].empty()) return fail("empty token in shortcut `" + std::string(normalized) + "`");
    auto m = find_modifier(tokens[i]);
    if (!m) return fail("`" + std::string(tokens[i]) + "` is not a modifier");
    // Combining with OR makes a repeated modifier harmless.
    s.modifiers |= *m;
  }
  std::string_view last = tokens.back();
  if (last.empty()) return fail("shortcut `" + std::string(normalized) + "` has no key");
  // A text of modifiers alone, such as "Control+Shift", gets the clearer "has no key" here instead
  // of "unknown key".
  if (find_modifier(last)) return fail("shortcut `" + std::string(normalized) + "` has no key");
  auto k = find_key(last);
  if (!k) return fail("unknown key `" + std::string(last) + "`");
  s.key = *k;
  s.keysym = key_table()[*k].keysym;
  s.key_name = key_table()[*k].name;
  return s;
}

}  // namespace qb::hotkeys
