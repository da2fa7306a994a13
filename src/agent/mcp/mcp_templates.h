#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace quorvin::agent {

/// In a template's entry, stands for the folder of the project that it is added to.
inline constexpr const char* PROJECT_PATH_PLACEHOLDER = "${PROJECT_PATH}";

/// A ready-made MCP server entry that the user may add.
struct McpTemplate {
  enum class Source { builtin, marketplace };

  std::string name;
  std::string description;
  std::string category;
  Json config;
  Source source = Source::builtin;
  std::optional<std::string> unavailable_reason;  ///< None when it can run on this machine.
};

/// Adds what follows from the entry: its type, the variables that the user must supply, the program that it needs.
void to_json(Json& json, const McpTemplate& server);

/// The entry of the server that gives access to the project's files.
Json filesystem_server_config();

/// The built-in ones, then those of the CLI's marketplace plugins that have other names. Broken plugins are skipped.
std::vector<McpTemplate> get_all_templates();

}  // namespace quorvin::agent
