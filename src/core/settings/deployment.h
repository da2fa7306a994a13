#pragma once

#include <string>

#include "base/json.h"

namespace quorvin::core {

enum class DeploymentMode { standalone, local, cloud };

std::string_view to_string(DeploymentMode mode);

/// How this server was deployed; fixed for as long as it runs.
struct Deployment {
  /// From DEPLOYMENT_MODE and CLOUD_BASE_URL. Throws std::invalid_argument for an unknown mode.
  static Deployment from_environment();

  bool enable_project_skills() const { return mode == DeploymentMode::cloud; }
  bool enable_user_skills() const { return mode == DeploymentMode::cloud; }
  bool enable_project_mcp() const { return mode == DeploymentMode::cloud; }
  bool enable_user_mcp() const { return mode == DeploymentMode::cloud; }

  /// The switches as the web interface reads them.
  Json get_skills_config() const;
  Json get_mcp_config() const;

  DeploymentMode mode = DeploymentMode::standalone;
  std::string cloud_base_url;
};

}  // namespace quorvin::core
