#pragma once

#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "os/environment.h"

namespace quorvin::runtime {

/// The programs of this machine, also those that a desktop launcher's short PATH hides, and the environment to run them
/// in. An installer changes both, so make one for each use.
class Toolbox {
 public:
  Toolbox(os::Platform platform, const std::stop_token& stop);

  os::Platform platform() const { return platform_; }
  const std::optional<Path>& claude_cli() const { return claude_cli_; }
  const os::Environment& runtime_env() const { return runtime_env_; }

  std::optional<Path> find_binary(const std::string& name) const;
  /// The one on PATH first, then those where installers put them.
  std::vector<Path> find_all_copies(const std::string& name) const;

 private:
  const os::Platform platform_;
  const std::optional<Path> claude_cli_;
  const os::Environment runtime_env_;
};

/// The folder that a variable names; `fallback` when it is unset or empty.
Path folder_from_env(const std::string& variable, const Path& fallback = {});

/// Windows' folder for installed programs.
Path program_files();

}  // namespace quorvin::runtime
