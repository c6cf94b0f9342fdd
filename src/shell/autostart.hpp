#pragma once
// Launch at login through an XDG autostart entry whose command carries "--autostart".

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "state/launch_at_login.hpp"

namespace qb::shell {

// The entry lives in <config home>/autostart/<app id>.desktop and starts `exe` with `args`.
class XdgAutostart final : public state::LaunchAtLoginPlugin {
 public:
  XdgAutostart(std::filesystem::path exe, std::vector<std::string> args);
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;
  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path exe_;
  std::vector<std::string> args_;
};

// One argument quoted for a desktop entry's Exec key.
std::string desktop_exec_quote(const std::string& arg);

}  // namespace qb::shell
