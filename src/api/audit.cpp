#include "api/audit.h"

#include "workspace/browser/audit_reports.h"

namespace quorvin::api {

void mount_audit(http::RouteGroup router, const core::ProjectRegistry& registry) {
  router.get("/{project_id}/audit/reports", [&](const http::Request& request) {
    // Not require_project(), for which a record without a folder is a fault.
    const Json record = json::value_or(registry.load_projects(), request.param("project_id"), nullptr);
    if (!json::is_set(record)) throw http::Error(404, "项目不存在");
    const std::string folder = json::text(record, "path");
    return Json{{"reports", folder.empty() ? Json::array() : Json(workspace::list_audit_reports(to_path(folder)))}};
  });
}

}  // namespace quorvin::api
