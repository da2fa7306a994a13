#pragma once

#include "os/path.h"

namespace quorvin::agent {

struct McpSetupOptions {
  bool create_readme = true;
  bool update_gitignore = true;
};

/// Gives an existing project the filesystem MCP server, a README about it and the ignore lines for the CLI's cache and
/// logs. Throws std::runtime_error, also for a settings file that makes no sense, which stays as it is.
void initialize_project_mcp(const Path& project_dir, const McpSetupOptions& options = {});

}  // namespace quorvin::agent
