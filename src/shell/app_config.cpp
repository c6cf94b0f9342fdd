/*
 * Turns the embedded JSON configuration into an `AppConfig`. `build_app_config` reads the text
 * from the bundle and passes it to `parse_app_config`, which decodes it into private records that
 * mirror the file, moves the identity and windows across, joins the policy into one string and
 * turns the capability list into a lookup by window. `AppConfig::allows` then answers from that
 * lookup alone. A failure at any step yields an error and no partial configuration.
 */
#include "shell/app_config.hpp"

#include "assets/assets.hpp"
#include "json/json.hpp"
#include "state/host_commands.hpp"

// Declared at global scope because a declaration inside `qb::shell` would name a different
// function.
const qb::assets::Bundle& app_config_bundle();

namespace qb::shell {
namespace {

// config/app.json as written; keys the application does not use (build, bundle) are skipped.
struct Security {
  std::vector<std::vector<std::string>> csp;  // one list per directive: its name, then its sources
};
// Grants every listed permission to every listed window; several capabilities may name the same
// window, and their grants add up.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> permissions;  // host commands
};
struct ConfigFile {
  std::string product_name, version, description, identifier;
  std::vector<WindowConfig> windows;
  Security security;
  std::vector<Capability> capabilities;
};

}  // namespace
}  // namespace qb::shell

namespace qb::json {
// The two minimum sizes and `visible` are not required: a window that omits them keeps the member
// defaults, 0, 0 and true. The other keys must be present or the read fails.
template <>
struct Record<shell::WindowConfig> {
  static constexpr std::string_view name = "WindowConfig";
  static constexpr auto fields = std::tuple{
      field("label", &shell::WindowConfig::label).required(),   field("url", &shell::WindowConfig::url).required(),
      field("title", &shell::WindowConfig::title).required(),   field("width", &shell::WindowConfig::width).required(),
      field("height", &shell::WindowConfig::height).required(), field("minWidth", &shell::WindowConfig::min_width),
      field("minHeight", &shell::WindowConfig::min_height),     field("visible", &shell::WindowConfig::visible)};
};
template <>
struct Record<shell::Security> {
  static constexpr std::string_view name = "Security";
  static constexpr auto fields = std::tuple{field("csp", &shell::Security::csp).required()};
};
template <>
struct Record<shell::Capability> {
  static constexpr std::string_view name = "Capability";
  static constexpr auto fields = std::tuple{field("windows", &shell::Capability::windows).required(),
                                            field("permissions", &shell::Capability::permissions).required()};
};
template <>
struct Record<shell::ConfigFile> {
  static constexpr std::string_view name = "ConfigFile";
  static constexpr auto fields = std::tuple{field("productName", &shell::ConfigFile::product_name).required(),
                                            field("version", &shell::ConfigFile::version).required(),
                                            field("description", &shell::ConfigFile::description).required(),
                                            field("identifier", &shell::ConfigFile::identifier).required(),
                                            field("windows", &shell::ConfigFile::windows).required(),
                                            field("security", &shell::ConfigFile::security).required(),
                                            field("capabilities", &shell::ConfigFile::capabilities).required()};
};
}  // namespace qb::json

namespace qb::shell {

#ifndef QUIBBET_SITE_ORIGIN
// Used only when the build has not defined the macro itself.
#define QUIBBET_SITE_ORIGIN "https://trune.example"
#endif

std::string site_origin() { return QUIBBET_SITE_ORIGIN; }

// A window without an entry is refused, as is a command missing from its set. `permitted_windows`
// is not consulted, so a window listed with an empty permission list is in that set and still gets
// false here.
bool AppConfig::allows(const std::string& window, const std::string& host_command) const {
  auto it = permissions.find(window);
  return it != permissions.end() && it->second.count(host_command);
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
  // Sources are joined by spaces and directives by "; ". For example, [["default-src", "'self'"],
  // ["img-src", "'self'", "data:"]] becomes "default-src 'self'; img-src 'self' data:".
  for (const auto& directive : file->security.csp) {
    if (!c.csp.empty()) c.csp += "; ";
    for (std::size_t i = 0; i < directive.size(); ++i) {
      if (i) c.csp += ' ';
      // The placeholder is replaced only where it is the whole element; inside a longer string it
      // stays as written.
      c.csp += directive[i] == "@SITE_ORIGIN@" ? site_origin() : directive[i];
    }
  }
  // Each name is checked before it is granted, and also when the capability lists no windows, so
  // one unknown command fails the whole parse.
  for (const auto& cap : file->capabilities) {
    c.permitted_windows.insert(cap.windows.begin(), cap.windows.end());
    for (const auto& name : cap.permissions) {
      // A misspelt grant would leave a window without a command it needs, unnoticed.
      if (!state::is_host_command(name))
        return fail(Error("the permission set names " + name + ", which is no host command")
                        .context("parsing the application configuration"));
      // Both levels are keyed containers, so a grant repeated in another capability changes
      // nothing.
      for (const auto& window : cap.windows) c.permissions[window].insert(name);
    }
  }
  return c;
}

Result<AppConfig> build_app_config() {
  auto text = app_config_bundle().read("/app.json");
  if (!text) return fail("the application configuration is missing from the build");
  return parse_app_config(*text);
}

}  // namespace qb::shell
