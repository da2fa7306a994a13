#include "api/cli.h"

#include "agent/skills/skill.h"
#include "api/project_lookup.h"
#include "base/files.h"

namespace quorvin::api {
namespace {

Json get_cli_status(const core::Project& project) {
  const Path folder = agent::skills_dir(project.path);
  Json skills = Json::array();
  for (const Path& entry : files::list(folder)) {
    if (agent::has_skill_file(entry)) skills.push_back(entry.filename());
  }
  return {{"working_dir", project.path},
          {"skills_dir", folder},
          {"skills", skills},
          {"skills_deployed", json::value_or(project.record, "skills_deployed", false)}};
}

}  // namespace

void mount_cli(http::RouteGroup router, const core::ProjectRegistry& registry) {
  router.get("/{project_id}/cli-status", [&](const http::Request& request) {
    return get_cli_status(require_project(registry, request, ErrorShape::error_field));
  });
}

}  // namespace quorvin::api
