#include "api/project_query.h"

#include "api/project_lookup.h"
#include "core/logging/logger.h"
#include "core/projects/project_meta.h"
#include "pipeline/stores/dev_data.h"
#include "projects/project_queries.h"

namespace quorvin::api {
namespace {

using http::Request;

constexpr core::Logger logger("backend.api.project_query");

Json read_meta(const Path& project_dir) try {
  return JsonStore(core::project_meta_path(project_dir), nullptr, JsonStore::IfDamaged::fail).load();
} catch (const std::exception& error) {
  logger.exception(error, "读取 project-meta.json 失败: {}", error.what());
  throw http::Error(500, fmt::format("读取元数据失败: {}", error.what()));
}

}  // namespace

void mount_project_query(http::RouteGroup router, const core::ProjectRegistry& registry,
                         const pipeline::Orchestrator& orchestrator) {
  router.get("", [&](const Request&) { return projects::list_projects(registry, orchestrator); });

  router.get("/{project_id}", [&](const Request& request) {
    return projects::get_project_detail(require_project(registry, request, ErrorShape::error_field), orchestrator);
  });

  router.get("/{project_id}/dev/snapshot", [&](const Request& request) {
    return projects::get_dev_snapshot(require_project(registry, request, ErrorShape::error_field), orchestrator);
  });

  router.get("/{project_id}/meta", [&](const Request& request) {
    return read_meta(require_project(registry, request, ErrorShape::detail).path);
  });

  router.del("/{project_id}/pause-reason", [&](const Request& request) {
    const auto project = require_project(registry, request, ErrorShape::detail);
    logger.info("用户确认暂停原因，清除 pause-reason: project_id={}", project.id);
    pipeline::clear_pause_reason(project.path);
    return Json{{"ok", true}};
  });
}

}  // namespace quorvin::api
