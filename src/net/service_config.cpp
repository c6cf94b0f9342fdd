#include "net/service_config.hpp"

#include <cstdlib>

namespace qb::net {

ServiceConfig with_overrides(ServiceConfig config, const std::function<const char*(const char*)>& env) {
  // The variable and the address it replaces; an unset or empty variable keeps the build's value.
  const std::pair<const char*, std::string ServiceConfig::*> overrides[] = {
      {"QUIBBET_CHAT_URL", &ServiceConfig::chat_url},
      {"QUIBBET_TIP_API_BASE", &ServiceConfig::tip_api_base},
  };
  for (const auto& [name, field] : overrides)
    if (const char* v = env(name); v && *v) config.*field = v;
  return config;
}

const ServiceConfig& app_services() {
  static const ServiceConfig config =
      with_overrides(built_in_services(), [](const char* name) { return std::getenv(name); });
  return config;
}

}  // namespace qb::net
