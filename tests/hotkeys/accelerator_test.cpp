/*
 * Tables of hotkey text run through normalising, the allowed check and parsing into a shortcut.
 * The first two let an unfinished text such as `Ctrl+` through; the parser is the one that turns
 * it down, with a message naming the text.
 */
#include <gtest/gtest.h>

#include "hotkeys/accelerator.hpp"
#include "hotkeys/shortcut.hpp"

namespace qb::hotkeys {

// Only whole tokens are renamed: order, repeated modifiers, empty tokens and unknown words stay as
// typed.
TEST(Accelerator, Normalises) {
  const std::pair<const char*, const char*> cases[] = {
      {" ctrl + Shift + KeyK ", "Control+Shift+KeyK"},
      {"CmdOrCtrl+Shift+Period", "Control+Shift+Period"},
      {"COMMANDORCONTROL+k", "Control+k"},
      {"Option+F5", "Alt+F5"},
      {"Meta+Digit1", "Super+Digit1"},
      {"Cmd+Digit1", "Super+Digit1"},
      {"Shift+Ctrl+KeyK", "Shift+Control+KeyK"},
      {"Ctrl+Control+KeyK", "Control+Control+KeyK"},
      {"Ctrl+", "Control+"},
      {"Ctrl++", "Control++"},
      {" AltGr+KeyQ", "AltGr+KeyQ"},
      {"cmd or ctrl+KeyK", "cmd or ctrl+KeyK"},
      {"win+ctl+opt", "win+ctl+opt"},
      {"\u3000shift\u00a0+F1", "Shift+F1"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_accelerator(in), out) << in;
}

TEST(Accelerator, AllowsModifiersOrALoneFunctionKey) {
  for (const char* yes : {"F1", "F13", "F24", "F05", " F7 ", "Shift+KeyK", "KeyK+Shift", "Ctrl+", "Ctrl++"})
    EXPECT_TRUE(hotkey_is_allowed(yes)) << yes;
  // The name is case-sensitive and its number must lie in 1 to 24; one too long for a 64-bit
  // integer is refused as well.
  for (const char* no : {"F0", "F25", "F", "f5", "F1a", "K", "Period", "Shift", "", "F99999999999999999999"})
    EXPECT_FALSE(hotkey_is_allowed(no)) << no;
}

// Modifier order and repeats leave the id alone, and `k` names the same key as `KeyK`.
TEST(Shortcut, IdentityDependsOnlyOnModifierSetAndKey) {
  auto a = parse_shortcut("Control+Shift+KeyK");
  auto b = parse_shortcut("Shift+Control+KeyK");
  auto c = parse_shortcut("Control+Control+Shift+k");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->id(), b->id());
  EXPECT_EQ(a->id(), c->id());
  EXPECT_NE(a->id(), parse_shortcut("Control+KeyK")->id());
  EXPECT_EQ(parse_shortcut("F13")->key_name, "F13");
}

TEST(Shortcut, ParserRejectsWhatIsNotACombination) {
  // One trailing plus means the key is missing, while two leave an empty token between them, hence
  // the different messages.
  const std::pair<const char*, const char*> cases[] = {
      {"Control+", "shortcut `Control+` has no key"},
      {"Control++", "empty token in shortcut `Control++`"},
      {"AltGr+KeyQ", "`AltGr` is not a modifier"},
      {"Control+Blorp", "unknown key `Blorp`"},
      {"Control+Shift", "shortcut `Control+Shift` has no key"},
  };
  for (auto [in, msg] : cases) {
    auto r = parse_shortcut(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error().display(), msg);
  }
}

}  // namespace qb::hotkeys
