#pragma once

#include "agent/mcp/mcp_settings.h"

namespace quorvin::agent {

struct McpSetupOptions {
  bool create_readme = true;
  bool update_gitignore = true;
};

/// Gives an existing project the filesystem MCP server, a README about it and the ignore lines for the CLI's cache and
/// logs. Throws std::runtime_error, also for a settings file that makes no sense, which stays as it is.
void initialize_project_mcp(const Path& project_dir, const McpSetupOptions& options = {});

/// McpSettings::add for a project: fills in "${PROJECT_PATH}", and keeps the environment values out of git.
McpSettings::Outcome add_project_mcp_server(const Path& project_dir, const std::string& name, const Json& config,
                                            const Json& env);

}  // namespace quorvin::agent
