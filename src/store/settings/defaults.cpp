/*
 * Picks the interface language for a default settings record from the environment. The names
 * gathered by `preferred_ui_languages` go in order through `match_ui_language`, and the first
 * supported code wins. No state is kept, so each call of the overload without arguments reads the
 * environment afresh.
 */
#include "store/settings/defaults.hpp"

#include <algorithm>
#include <cstdlib>

#include "text/text.hpp"

namespace qb {

std::optional<std::string> match_ui_language(std::string_view name) {
  std::string code{name.substr(0, name.find_first_of("-_.@"))};
  // The length test drops "C" and "POSIX", and three-letter codes too.
  if (code.size() != 2) return std::nullopt;
  code = text::ascii_lower(code);
  // Old codes that systems still report.
  if (code == "no" || code == "nn") code = "nb";
  if (code == "in") code = "id";
  if (std::ranges::find(kUiLanguages, code) == std::end(kUiLanguages)) return std::nullopt;
  return code;
}

std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> names;
  // A name that is not valid text names no language.
  auto add = [&](std::string_view value) {
    if (!value.empty() && text::is_valid_utf8(value)) names.emplace_back(value);
  };
  if (const char* language = std::getenv("LANGUAGE")) {
    std::string_view rest = language;
    while (true) {
      auto colon = rest.find(':');
      // An empty part, as in "de::en", is dropped by `add`, so the loop needs no check of its own.
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Values that are set all join the list, not just the first; repeats do no harm because the
  // first match ends the search.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(var)) add(value);
  }
  return names;
}

std::string choose_ui_language(std::span<const std::string> preferred) {
  for (const auto& name : preferred) {
    if (auto code = match_ui_language(name)) return *code;
  }
  return "en";
}

Settings default_settings(std::span<const std::string> preferred) {
  Settings s;
  s.language = choose_ui_language(preferred);
  return s;
}

Settings default_settings() { return default_settings(preferred_ui_languages()); }

}  // namespace qb
