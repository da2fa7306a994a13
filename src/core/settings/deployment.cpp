#include "core/settings/deployment.h"

#include <array>

#include "os/environment.h"

namespace quorvin::core {
namespace {

struct ModeTraits {
  DeploymentMode mode;
  std::string_view name;
  const char* default_cloud_base_url;
};

constexpr std::array<ModeTraits, 3> MODES = {{
    {DeploymentMode::standalone, "standalone", ""},
    {DeploymentMode::local, "local", "http://localhost:58909/api/v1"},
    {DeploymentMode::cloud, "cloud", "https://cloud.delvare.example/api/v1"},
}};

}  // namespace

std::string_view to_string(DeploymentMode mode) {
  return std::ranges::find(MODES, mode, &ModeTraits::mode)->name;
}

Deployment Deployment::from_environment() {
  const std::string name = os::get_env("DEPLOYMENT_MODE").value_or("standalone");
  const auto traits = std::ranges::find(MODES, name, &ModeTraits::name);
  if (traits == MODES.end()) {
    throw std::invalid_argument("DEPLOYMENT_MODE is '" + name + "', but must be standalone, local or cloud");
  }
  return {traits->mode, os::get_env("CLOUD_BASE_URL").value_or(traits->default_cloud_base_url)};
}

Json Deployment::get_skills_config() const {
  return {{"enable_project_skills", enable_project_skills()},
          {"enable_user_skills", enable_user_skills()},
          {"use_global_skills", true}};
}

Json Deployment::get_mcp_config() const {
  return {
      {"enable_project_mcp", enable_project_mcp()}, {"enable_user_mcp", enable_user_mcp()}, {"use_global_mcp", true}};
}

}  // namespace quorvin::core
