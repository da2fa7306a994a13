#include "api/logs.h"

#include "api/project_lookup.h"
#include "base/files.h"
#include "core/logging/agent_log.h"
#include "core/logging/global_logs.h"
#include "core/logging/log_tail.h"
#include "core/logging/requirement_diagnosis.h"
#include "core/logging/traces.h"

namespace quorvin::api {
namespace {

using http::Request;

constexpr std::int64_t DEFAULT_LINES = 500;

std::int64_t requested_lines(const Request& request) {
  return request.query<std::int64_t>("lines").value_or(DEFAULT_LINES);
}

Path journal_of(const core::ProjectRegistry& registry, const Request& request) {
  return core::agent_log_path(require_project(registry, request, ErrorShape::error_field).path);
}

}  // namespace

void mount_project_logs(http::RouteGroup router, const core::ProjectRegistry& registry) {
  router.get("/{project_id}/logs", [&](const Request& request) {
    const std::int64_t lines = requested_lines(request);
    return Json{{"logs", core::read_jsonl_tail(journal_of(registry, request), lines)}};
  });

  router.get("/{project_id}/logs/diagnose", [&](const Request& request) {
    const Path journal = journal_of(registry, request);
    if (!files::exists(journal)) return Json{{"error", "日志文件不存在"}};
    return Json{{"diagnosis", core::analyze_add_requirement_failure(journal)}};
  });
}

void mount_global_logs(http::RouteGroup router) {
  router.get("/logs/global", [](const Request& request) { return core::get_global_logs(requested_lines(request)); });

  router.post("/logs/global/clear", [](const Request& request) {
    return core::clear_global_logs(request.json().required<std::string>("target"));
  });

  router.get("/system/traces/{trace_id}",
             [](const Request& request) { return core::get_trace(request.param("trace_id")); });
}

}  // namespace quorvin::api
