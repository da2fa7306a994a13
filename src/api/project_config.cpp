#include "api/project_config.h"

#include "api/project_lookup.h"
#include "projects/project_settings.h"

namespace quorvin::api {

using http::Request;

void mount_project_config(http::RouteGroup router, const core::ProjectRegistry& registry, const core::Config& config,
                          pipeline::Orchestrator& orchestrator) {
  router.get("/{project_id}/config", [&](const Request& request) {
    return projects::get_project_settings(require_project(registry, request, ErrorShape::error_field).path, config);
  });

  router.post("/{project_id}/config", [&](const Request& request) {
    const http::Fields changes = request.json();
    const auto project = require_project(registry, request, ErrorShape::error_field);
    return projects::update_project_settings(project.path, config, changes.raw());
  });

  router.post("/{project_id}/milestone/resume", [&](const Request& request) {
    const auto domain = request.optional_json().optional<std::string>("milestone_domain");
    const auto project = require_project(registry, request, ErrorShape::error_field);
    if (domain) orchestrator.confirm_milestone(project.id, project.path, *domain);
    orchestrator.resume_after_milestone(project.id);
    return Json{{"success", true}};
  });
}

}  // namespace quorvin::api
