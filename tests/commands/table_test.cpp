#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "commands/table.hpp"
#include "state/host_commands.hpp"

namespace qb::commands {
namespace {

// Two groups claiming one name would leave the second row unreachable.
TEST(CommandTable, EveryNameIsClaimedOnce) {
  std::set<std::string_view> seen;
  for (const auto& row : command_table()) EXPECT_TRUE(seen.insert(row.name).second) << row.name;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_bridge() { return read_text(QB_SOURCE_ROOT "/ui/src/app/bridge.js"); }

// Each command the windows' bridge calls, with the argument keys its tables name (a trailing "?"
// marks one sent as null when left out).
std::map<std::string, std::vector<std::string>> bridge_commands(const std::string& text) {
  std::map<std::string, std::vector<std::string>> out;
  static const std::regex row(R"(^\s+\w+: \['([a-z_]+)', \[([^\]]*)\]\],?$)", std::regex::multiline);
  for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
    std::vector<std::string> keys;
    static const std::regex key(R"('([A-Za-z]+)\??')");
    const std::string list = (*it)[2];
    for (std::sregex_iterator k(list.begin(), list.end(), key); k != end; ++k) keys.push_back((*k)[1]);
    out[(*it)[1]] = std::move(keys);
  }
  return out;
}

// The commands the bridge invokes by name outside its tables: nothing holds the keys they send.
std::vector<std::string> hand_calls(const std::string& text) {
  std::vector<std::string> out;
  static const std::regex call(R"(invoke\(\s*'([a-z_]+)')");
  for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// The windows' bridge and the router's table name the same commands with the same arguments: a
// command on one side only is a call that can never be answered, or a body nothing reaches. The
// host answers its own commands before the router, so those the bridge may send, and the router
// must not claim them.
TEST(CommandTable, MatchesTheWindowsBridge) {
  const std::string text = read_bridge();
  ASSERT_FALSE(text.empty()) << "ui/src/app/bridge.js not found";
  auto bridge = bridge_commands(text);
  ASSERT_GT(bridge.size(), 50u) << "the bridge's command table was not recognised";
  for (const auto& name : hand_calls(text))
    ADD_FAILURE() << "the windows' bridge invokes `" << name
                  << "` outside its tables, whose keys the back end's are held to";
  for (const auto& row : command_table()) {
    std::string name(row.name);
    EXPECT_FALSE(state::is_host_command(name)) << "the host answers `" << name << "` before the router";
    auto it = bridge.find(name);
    if (it == bridge.end()) {
      ADD_FAILURE() << "the router answers `" << name << "`, the windows' bridge never sends it";
      continue;
    }
    std::vector<std::string> keys;
    for (const auto& a : row.args) keys.emplace_back(a.key);
    EXPECT_EQ(it->second, keys) << "the arguments of `" << name << "`";
    bridge.erase(it);
  }
  for (auto host : state::kHostCommands) {
    auto it = bridge.find(std::string(host));
    if (it == bridge.end()) continue;
    const auto args = state::host_command_args(host);
    EXPECT_EQ(it->second, std::vector<std::string>(args.begin(), args.end())) << "the arguments of `" << host << "`";
    bridge.erase(it);
  }
  for (const auto& [name, keys] : bridge)
    ADD_FAILURE() << "the windows' bridge sends `" << name << "`, the router has no such command";
}

// Only the bridge sends commands, and only through its tables: a window that imported its sender,
// or reached the host's own, would send a name and keys nothing here holds to the router's.
TEST(CommandTable, OnlyTheBridgeSendsCommands) {
  const std::string bridge = read_bridge();
  ASSERT_FALSE(bridge.empty()) << "ui/src/app/bridge.js not found";
  static const std::regex exported(R"(export\s+(async\s+)?function\s+invoke\b|export\s*\{[^}]*\binvoke\b)");
  EXPECT_FALSE(std::regex_search(bridge, exported)) << "the bridge hands its command sender out";
  static const std::regex sends(R"(\binvoke\b)");
  const std::filesystem::path src = QB_SOURCE_ROOT "/ui/src";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".js" && ext != ".jsx")) continue;
    ++files;
    if (entry.path() == src / "app" / "bridge.js") continue;
    EXPECT_FALSE(std::regex_search(read_text(entry.path()), sends))
        << std::filesystem::relative(entry.path(), src).string() << " sends a command outside the bridge's tables";
  }
  EXPECT_GT(files, 50u) << "the windows' scripts were not found";
}

}  // namespace
}  // namespace qb::commands
