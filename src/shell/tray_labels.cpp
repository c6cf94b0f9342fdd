#include "shell/tray_labels.hpp"

#include "assets/assets.hpp"
#include "json/json.hpp"
#include "log/log.hpp"

const qb::assets::Bundle& translation_tables();

namespace qb::json {
// The table keys the tray shows; the pause and feedback entries take the windows' own texts for
// the same actions. A table is a flat object of every key, the others skipped here.
template <>
struct Record<shell::TrayLabels> {
  static constexpr std::string_view name = "TrayLabels";
  static constexpr auto fields = std::tuple{field("tray.show", &shell::TrayLabels::show).required(),
                                            field("tray.stop", &shell::TrayLabels::stop).required(),
                                            field("connections.api.pause", &shell::TrayLabels::pause).required(),
                                            field("feedback.title", &shell::TrayLabels::feedback).required(),
                                            field("tray.quit", &shell::TrayLabels::quit).required()};
};
}  // namespace qb::json

namespace qb::shell {
namespace {

std::optional<TrayLabels> table_labels(std::string_view code) {
  auto text = translation_tables().read("/" + std::string(code) + ".json");
  if (!text) return std::nullopt;
  auto labels = json::read_text<TrayLabels>(*text);
  if (!labels) {
    // The translation check holds every table to the English keys; a build past it is broken.
    log::warn("", "the {} translation table has no tray labels: {}", code, labels.error().log_text());
    return std::nullopt;
  }
  return std::move(*labels);
}

}  // namespace

TrayLabels tray_labels(std::string_view language) {
  // The code is the settings' two-letter code exactly: "de-DE", "DE" and "no" have no table.
  if (language.size() == 2)
    if (auto labels = table_labels(language)) return std::move(*labels);
  if (auto english = table_labels("en")) return std::move(*english);
  return {"Show Quibbet", "Stop all", "Pause triggers", "Send feedback", "Quit Quibbet"};
}

std::string pause_triggers_label(std::string_view language) { return tray_labels(language).pause; }

}  // namespace qb::shell
