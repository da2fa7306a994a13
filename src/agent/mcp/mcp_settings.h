#pragma once

#include <stdexcept>
#include <string>

#include "base/json.h"
#include "os/file.h"

namespace quorvin::agent {

/// A settings file makes no sense, and so can't be changed without losing what it holds. The text is for the user.
struct UnparseableSettings : std::runtime_error {
  explicit UnparseableSettings(const Path& file) : std::runtime_error("无法解析 " + to_utf8(file.filename())) {}
};

/// "stdio", "http" or "sse"; an entry without a command may also name a type of its own.
std::string mcp_server_type(const Json& entry);

/// The MCP servers in the coding CLI's settings of one project, or of the user. The entries are in the shared
/// settings.json; their environment values, which are usually tokens, in settings.local.json.
class McpSettings {
 public:
  enum class Outcome { added, updated };

  static McpSettings of_user();
  static McpSettings of_project(const Path& project_dir);

  const Path& settings_file() const { return settings_file_; }
  const Path& local_settings_file() const { return local_settings_file_; }

  /// [{name, config, type, has_local_config}], sorted by name. A file that can't be read lists none.
  Json list() const;

  /// Replaces the entry whole, and lays `env` over the values that it has. UnparseableSettings leaves both files as
  /// they were.
  Outcome add(const std::string& name, const Json& config, const Json& env = Json::object()) const;

  /// False when neither file has that name.
  bool remove(const std::string& name) const;

 private:
  McpSettings(const Path& root, os::Access access);

  Path settings_file_;
  Path local_settings_file_;
  os::Access access_;  ///< Of a new settings.json.
};

}  // namespace quorvin::agent
