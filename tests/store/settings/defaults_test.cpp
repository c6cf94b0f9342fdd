/*
 * Checks how the interface language for a first start is found. Names come from the locale
 * variables in order of preference, each is matched to a supported code, and the first match wins,
 * with English as the fallback. The tests follow that path from matching a single name, through
 * choosing from a list, to the settings made from a real environment.
 */
#include "store/settings/defaults.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "json/parse.hpp"
#include "testing/temp.hpp"

namespace qb {
namespace {

using testing::ScopedEnv;

// The region, script, encoding and modifier do not count, nor does letter case, so PT_br gives pt.
// The language part must match as a whole: english does not pass for en. A few names map to
// another code, as nn and no do to nb.
TEST(MatchUiLanguage, MapsSystemNamesToSupportedCodes) {
  struct Case {
    const char* name;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"de-DE", "de"},
      {"pt-BR", "pt"},
      {"PT_br", "pt"},
      {"pt.UTF-8", "pt"},
      {"zh-Hant-TW", "zh"},
      {"zh-Hans-CN", "zh"},
      {"es-419", "es"},
      {"EN-us", "en"},
      {"nn-NO", "nb"},
      {"no", "nb"},
      {"in-ID", "id"},
      {"sv_SE.UTF-8", "sv"},
      {"de@euro", "de"},
      {"sr-Latn-RS", {}},
      {"fil-PH", {}},
      {"-US", {}},
      {"", {}},
      {"@x", {}},
      {"english", {}},
      {"C", {}},
      {"POSIX", {}},
      {"C.UTF-8", {}},
      {"xx", {}},
      {"\xc3\xa9s", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(match_ui_language(c.name), c.code) << c.name;
}

// A language the windows list is one a first start picks from the system's language, and a
// first start offers none they lack.
TEST(ChooseUiLanguage, EveryLanguageOfTheWindowsIsChosenForItsSystemName) {
  // The source root is joined to the path at compile time, so the test does not depend on the
  // directory it runs in. If the file cannot be opened, the text is empty and the assert below
  // stops the test.
  std::ifstream in(QB_SOURCE_ROOT "/ui/src/i18n/languages.json");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto list = json::parse(text);
  ASSERT_TRUE(list && list->is_array()) << "ui/src/i18n/languages.json not read";
  std::vector<std::string> codes;
  for (const auto& language : list->as_array()) codes.push_back(language.find("code")->as_string());
  // Comparing the lists whole also fixes the order, so a language must be added at the same place
  // in both.
  EXPECT_EQ(codes, std::vector<std::string>(std::begin(kUiLanguages), std::end(kUiLanguages)));
  // The unsupported fil-PH comes first to show that it is skipped, and the made-up region XX that
  // regions are ignored.
  for (const auto& code : codes)
    EXPECT_EQ(choose_ui_language(std::vector<std::string>{"fil-PH", code + "_XX.UTF-8"}), code);
}

TEST(ChooseUiLanguage, FirstQualifyingNameWins) {
  using V = std::vector<std::string>;
  EXPECT_EQ(choose_ui_language(V{"fil-PH", "de-DE", "en-US"}), "de");
  EXPECT_EQ(choose_ui_language(V{"fil-PH", "sv-SE"}), "sv");
  EXPECT_EQ(choose_ui_language(V{"sr-Latn-RS", "fr-FR"}), "fr");
  EXPECT_EQ(choose_ui_language(V{}), "en");
  EXPECT_EQ(choose_ui_language(V{"C", "POSIX"}), "en");
}

// Controls all four variables at once, because one left alone would let the machine's own setting
// into the result.
struct LocaleEnv {
  ScopedEnv language, lc_all, lc_messages, lang;
  LocaleEnv(std::optional<std::string> language_v, std::optional<std::string> lc_all_v,
            std::optional<std::string> lc_messages_v, std::optional<std::string> lang_v)
      : language("LANGUAGE", language_v), lc_all("LC_ALL", lc_all_v), lc_messages("LC_MESSAGES", lc_messages_v),
        lang("LANG", lang_v) {}
};

TEST(PreferredUiLanguages, ReadsLanguageListThenLocaleVariables) {
  {
    // LANGUAGE is split at its colons and the empty entry dropped; LC_ALL and then LANG follow.
    // fil is unsupported, so the German entry is chosen.
    LocaleEnv env("fil:de_DE::fr", "it_IT.UTF-8", std::nullopt, "sv_SE.UTF-8");
    EXPECT_EQ(preferred_ui_languages(), (std::vector<std::string>{"fil", "de_DE", "fr", "it_IT.UTF-8", "sv_SE.UTF-8"}));
    EXPECT_EQ(default_settings().language, "de");
  }
  {
    LocaleEnv env(std::nullopt, std::nullopt, std::nullopt, "sv_SE.UTF-8");
    EXPECT_EQ(default_settings().language, "sv");
  }
  {
    // The byte 0xff cannot occur in UTF-8, and that entry is not taken for German. The empty
    // LC_ALL gives nothing either, so LC_MESSAGES decides with nn_NO.
    LocaleEnv env("de_\xff", "", "nn_NO", "C");
    EXPECT_EQ(default_settings().language, "nb");
  }
  {
    LocaleEnv env(std::nullopt, std::nullopt, std::nullopt, "C");
    EXPECT_EQ(default_settings().language, "en");
  }
  {
    LocaleEnv env(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(preferred_ui_languages().empty());
    EXPECT_EQ(default_settings().language, "en");
  }
}

}  // namespace
}  // namespace qb
