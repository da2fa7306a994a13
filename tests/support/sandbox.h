#pragma once

#include <string>
#include <vector>

#include "core/projects/registry.h"
#include "os/environment.h"
#include "support/tcp.h"

namespace quorvin::test {

/// A throw-away world for the server, which by design rewrites the user's settings, starts whatever `claude` it finds
/// with permissions skipped, installs packages and commits in enclosing repositories.
///
/// While one exists, this process's environment is one built from nothing: a temporary home, stand-ins first on PATH,
/// the system-wide places of the coding CLI inside it, dummy keys, and every outside address on a dead loopback port.
/// Each test runs inside its own; see sandbox().
class Sandbox {
 public:
  Sandbox();
  Sandbox(const Sandbox&) = delete;
  ~Sandbox();

  /// Also the working folder.
  const Path& root() const { return root_; }
  Path home() const { return root_ / "home"; }
  Path data_dir() const { return home() / ".delvare"; }
  Path log_dir() const { return data_dir() / "logs"; }
  /// Where the coding CLI is looked for in place of /opt/homebrew/bin, /usr/local/bin and /usr/bin: in usr/bin and so
  /// on below it.
  Path system_root() const { return root_ / "system"; }
  std::string app_log() const;

  /// A copy of the built server and its data, made at the first call. Returns its folder.
  Path installation() const;

  /// Puts a shell script first on PATH under that name, and returns its path. Its calls are recorded. Until then the
  /// stand-ins for the coding CLI, docker, the package managers and the openers do nothing and fail.
  Path stand_in(const std::string& name, std::string_view script) const;
  /// The arguments of each call so far.
  std::vector<std::vector<std::string>> calls(const std::string& name) const;

  /// Makes an empty folder and registers it.
  core::Project add_project(const std::string& name = "demo") const;

 private:
  os::Environment environment() const;

  const Path root_;
  const ReservedPort nowhere_;
};

/// The running test's sandbox.
const Sandbox& sandbox();

}  // namespace quorvin::test
