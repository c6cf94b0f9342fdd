#pragma once
// The application configuration compiled into the executable (config/app.json): identity,
// the start-up window, the content-security policy and the pages' permission set.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace qb::shell {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool visible = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string description;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;                          // "directive sources; directive sources"
  std::set<std::string> permitted_windows;  // the windows whose pages may call commands at all
  // window -> the host's own commands its pages may call (state/host_commands.hpp).
  std::map<std::string, std::set<std::string>> permissions;

  bool allows(const std::string& window, const std::string& host_command) const;
};

// The service's site origin, a build-time setting that the policy's connect-src ends with.
std::string site_origin();

// Parses the embedded configuration.
Result<AppConfig> build_app_config();
Result<AppConfig> parse_app_config(const std::string& json_text);

}  // namespace qb::shell
