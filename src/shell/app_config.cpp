#include "shell/app_config.hpp"

#include "assets/assets.hpp"
#include "json/json.hpp"

const qb::assets::Bundle& app_config_bundle();

namespace qb::app {
namespace {

// config/app.json as written; keys the application does not use (build, bundle) are skipped.
struct Security {
  std::vector<std::vector<std::string>> csp;  // one list per directive: its name, then its sources
};
struct Capability {
  std::vector<std::string> windows;
  std::map<std::string, std::vector<std::string>> permissions;
};
struct ConfigFile {
  std::string product_name, version, description, identifier;
  std::vector<WindowConfig> windows;
  Security security;
  std::vector<Capability> capabilities;
};

}  // namespace
}  // namespace qb::app

namespace qb::json {
template <>
struct Record<app::WindowConfig> {
  static constexpr std::string_view name = "WindowConfig";
  static constexpr auto fields = std::tuple{
      field("label", &app::WindowConfig::label).required(),   field("url", &app::WindowConfig::url).required(),
      field("title", &app::WindowConfig::title).required(),   field("width", &app::WindowConfig::width).required(),
      field("height", &app::WindowConfig::height).required(), field("minWidth", &app::WindowConfig::min_width),
      field("minHeight", &app::WindowConfig::min_height),     field("visible", &app::WindowConfig::visible)};
};
template <>
struct Record<app::Security> {
  static constexpr std::string_view name = "Security";
  static constexpr auto fields = std::tuple{field("csp", &app::Security::csp).required()};
};
template <>
struct Record<app::Capability> {
  static constexpr std::string_view name = "Capability";
  static constexpr auto fields = std::tuple{field("windows", &app::Capability::windows).required(),
                                            field("permissions", &app::Capability::permissions).required()};
};
template <>
struct Record<app::ConfigFile> {
  static constexpr std::string_view name = "ConfigFile";
  static constexpr auto fields = std::tuple{field("productName", &app::ConfigFile::product_name).required(),
                                            field("version", &app::ConfigFile::version).required(),
                                            field("description", &app::ConfigFile::description).required(),
                                            field("identifier", &app::ConfigFile::identifier).required(),
                                            field("windows", &app::ConfigFile::windows).required(),
                                            field("security", &app::ConfigFile::security).required(),
                                            field("capabilities", &app::ConfigFile::capabilities).required()};
};
}  // namespace qb::json

namespace qb::app {

#ifndef QUIBBET_SITE_ORIGIN
#define QUIBBET_SITE_ORIGIN "https://trune.example"
#endif

std::string site_origin() { return QUIBBET_SITE_ORIGIN; }

bool AppConfig::allows(const std::string& window, const std::string& module, const std::string& command) const {
  if (!permitted_windows.count(window)) return false;
  auto it = permissions.find(module);
  return it != permissions.end() && it->second.count(command);
}

Result<AppConfig> parse_app_config(const std::string& text) {
  auto file = json::read_text<ConfigFile>(text);
  if (!file) return fail(Error(file.error().text()).context("parsing the application configuration"));
  AppConfig c;
  c.product_name = std::move(file->product_name);
  c.version = std::move(file->version);
  c.description = std::move(file->description);
  c.identifier = std::move(file->identifier);
  c.windows = std::move(file->windows);
  for (const auto& directive : file->security.csp) {
    if (!c.csp.empty()) c.csp += "; ";
    for (std::size_t i = 0; i < directive.size(); ++i) {
      if (i) c.csp += ' ';
      c.csp += directive[i] == "@SITE_ORIGIN@" ? site_origin() : directive[i];
    }
  }
  for (const auto& cap : file->capabilities) {
    c.permitted_windows.insert(cap.windows.begin(), cap.windows.end());
    for (const auto& [module, cmds] : cap.permissions) c.permissions[module].insert(cmds.begin(), cmds.end());
  }
  return c;
}

Result<AppConfig> build_app_config() {
  auto text = app_config_bundle().read("/app.json");
  if (!text) return fail("the application configuration is missing from the build");
  return parse_app_config(*text);
}

}  // namespace qb::app
