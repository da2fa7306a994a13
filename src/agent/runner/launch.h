#pragma once

#include <list>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/secret_file.h"
#include "core/providers/instances.h"
#include "os/environment.h"

// What goes into starting the coding CLI, for the runners and for those who call it in a mode of their own.
namespace quorvin::agent {

/// Throws CliNotFound.
Path find_cli(const std::stop_token& stop = {});

/// The provider instance that the CLI is to talk to.
struct CliProvider {
  /// The one of that id, else the globally selected one.
  CliProvider(const core::Config& config, const std::optional<std::string>& instance_id);

  std::string id;  ///< Empty when none is chosen.
  std::optional<core::ProviderInstance> instance;
};

/// A warning for a server that runs as root without IS_SANDBOX=1, for its CLI then refuses to skip permissions.
std::optional<std::string> root_warning(const os::Environment& environment, bool root);

/// Our own environment made fit for the CLI, with the provider's variables. A user's IS_SANDBOX is passed on.
os::Environment build_cli_env(const Path& cli, const CliProvider& provider);

/// A command line for the CLI. It owns the files that it names, so keep it until the child has ended.
class CliArguments {
 public:
  explicit CliArguments(const Path& cli) : words_{to_utf8(cli)} {}
  CliArguments(CliArguments&&) = default;

  void add(std::initializer_list<std::string> words) { words_.insert(words_.end(), words); }

  // These add nothing where there is nothing to say.

  /// The platform's settings, inline unless the project's or the user's own would override the provider's key.
  void add_settings(const CliProvider& provider, bool skip_permissions, const Path& project_dir);
  /// The same with the provider's key, and so in a file that only its owner can read.
  void add_settings_file(const CliProvider& provider, bool skip_permissions = true);
  /// In a file when it is too long for a command line.
  void add_system_prompt(const std::string& prompt);

  const std::vector<std::string>& words() const { return words_; }

 private:
  void add_file(const std::string& option, std::string_view extension, std::string_view content);

  std::vector<std::string> words_;
  std::list<SecretFile> files_;
};

}  // namespace quorvin::agent
