#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "os/environment.h"

// A desktop launcher gives the server a short PATH, on which neither the coding CLI nor the tools that it needs are
// found. Nothing here throws or is cached, and a child that is asked has 5 s to answer.
namespace quorvin::core {

/// Below this version of the CLI an upgrade is advised.
inline constexpr const char* AUTO_MEMORY_MIN_VERSION = "2.1.59";

/// CLAUDE_CLI_PATH, else PATH, else the places where installers put it, else npm's prefix.
std::optional<Path> find_claude_cli(const std::stop_token& stop = {}, os::Platform platform = os::PLATFORM);

/// Adds the usual tool folders behind the environment's PATH, and HOME and SHELL where they are missing.
os::Environment enrich_env_for_cli(os::Environment environment = os::current_environment(),
                                   const std::optional<Path>& cli = find_claude_cli());

struct CliInstallation {
  std::optional<Path> path;
  std::string problem;  ///< For the user, when there is no path.
};

CliInstallation check_cli_installed(const std::stop_token& stop = {});
std::optional<std::string> get_npm_global_bin(const std::stop_token& stop = {});
std::string get_installation_guide(os::Platform platform = os::PLATFORM);

/// For example "2.1.42".
std::optional<std::string> get_cli_version(const std::optional<Path>& cli = find_claude_cli(),
                                           const std::stop_token& stop = {});
/// False also when either is anything but whole numbers between dots.
bool check_min_version(std::string_view current, std::string_view minimum);

}  // namespace quorvin::core
