/*
 * Parses the JSON configuration, read from the bundled /app.json, into an AppConfig whose allows()
 * answers permission questions. Exceptions raised by bad syntax, missing keys or wrong types are
 * caught in parse_app_config() and returned as a failed Result, so callers never get a partly
 * filled configuration.
 */
#include "lib/app_config.hpp"

#include <nlohmann/json.hpp>

#include "assets/assets.hpp"

const qb::assets::Bundle& app_config_bundle();

namespace qb::app {

#ifndef QUIBBET_SITE_ORIGIN
#define QUIBBET_SITE_ORIGIN "https://trune.example"
#endif

std::string site_origin() { return QUIBBET_SITE_ORIGIN; }

bool AppConfig::allows(const std::string& window, const std::string& module, const std::string& command) const {
  // Permissions are keyed by module alone, so the window is checked separately first; an unlisted
  // window or module is refused.
  if (!permitted_windows.count(window)) return false;
  auto it = permissions.find(module);
  return it != permissions.end() && it->second.count(command);
}

Result<AppConfig> parse_app_config(const std::string& text) {
  try {
    auto j = nlohmann::json::parse(text);
    AppConfig c;
    c.product_name = j.at("productName").get<std::string>();
    c.version = j.at("version").get<std::string>();
    c.description = j.at("description").get<std::string>();
    c.identifier = j.at("identifier").get<std::string>();
    for (const auto& w : j.at("windows")) {
      WindowConfig wc;
      wc.label = w.at("label").get<std::string>();
      wc.url = w.at("url").get<std::string>();
      wc.title = w.at("title").get<std::string>();
      wc.width = w.at("width").get<int>();
      wc.height = w.at("height").get<int>();
      // These fields may be absent and then take the default; a present value of the wrong type
      // still throws.
      wc.min_width = w.value("minWidth", 0);
      wc.min_height = w.value("minHeight", 0);
      wc.visible = w.value("visible", true);
      c.windows.push_back(wc);
    }
    std::string csp;
    for (const auto& d : j.at("security").at("csp")) {
      if (!csp.empty()) csp += "; ";
      for (std::size_t i = 0; i < d.size(); ++i) {
        if (i) csp += ' ';
        std::string s = d[i].get<std::string>();
        // Only a token equal to the whole placeholder is replaced. [["img-src", "'self'"],
        // ["font-src", "@SITE_ORIGIN@"]] becomes img-src 'self'; font-src followed by the origin.
        csp += s == "@SITE_ORIGIN@" ? site_origin() : s;
      }
    }
    c.csp = csp;
    // Capabilities accumulate into one collection of windows and one collection of commands per
    // module.
    for (const auto& cap : j.at("capabilities")) {
      for (const auto& w : cap.at("windows")) c.permitted_windows.insert(w.get<std::string>());
      for (const auto& [module, cmds] : cap.at("permissions").items())
        for (const auto& cmd : cmds) c.permissions[module].insert(cmd.get<std::string>());
    }
    return c;
  } catch (const std::exception& e) {
    return fail(Error(e.what()).context("parsing the application configuration"));
  }
}

Result<AppConfig> build_app_config() {
  auto text = app_config_bundle().read("/app.json");
  if (!text) return fail("the application configuration is missing from the build");
  return parse_app_config(*text);
}

}  // namespace qb::app
