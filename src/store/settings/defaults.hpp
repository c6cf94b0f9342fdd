#pragma once
// The default settings record and the choice of its interface language.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/settings/settings.hpp"

namespace qb {

// The interface languages the front end is translated into, in the windows' order: the build
// writes them from the windows' language list.
inline constexpr std::string_view kUiLanguages[] = {
#include "store/settings/ui_languages.inc"
};

// A system language name ("de-DE", "sv_SE.UTF-8", "zh-Hant-TW") to one of the supported
// two-letter codes, or none.
std::optional<std::string> match_ui_language(std::string_view name);

// The user's preferred interface languages, most preferred first: LANGUAGE split at ":",
// then LC_ALL, LC_MESSAGES and LANG, skipping unset, empty and non-UTF-8 values.
std::vector<std::string> preferred_ui_languages();

// The first name that matches a supported code, else "en".
std::string choose_ui_language(std::span<const std::string> preferred);

// A complete default record; `language` from `preferred_ui_languages()`.
Settings default_settings();
Settings default_settings(std::span<const std::string> preferred);

}  // namespace qb
