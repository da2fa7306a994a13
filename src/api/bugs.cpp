#include "api/bugs.h"

#include "api/project_lookup.h"
#include "api/quality_errors.h"

namespace quorvin::api {
namespace {

using http::Request;

core::Project project_of(const core::ProjectRegistry& registry, const Request& request) {
  return require_project(registry, request, ErrorShape::detail);
}

pipeline::NewBugReport bug_report_in(const http::Fields& body) {
  return {.source = body.optional<std::string>("source").value_or("dev"),
          .title = body.required<std::string>("title"),
          .description = body.required<std::string>("description"),
          .fix_mode = body.optional<std::string>("fix_mode").value_or("immediate"),
          .scheduled_at = body.optional<std::string>("scheduled_at"),
          .screenshots = body.optional<std::vector<std::string>>("screenshots").value_or(std::vector<std::string>())};
}

/// An empty value filters nothing.
std::optional<std::string> filter_in(const Request& request, std::string_view name) {
  std::optional<std::string> value = request.query(name);
  return value == "" ? std::nullopt : value;
}

Json reply_for(const quality::QueuedFix& fix) {
  if (fix.task_id) return {{"ok", true}, {"queued", true}, {"task_id", *fix.task_id}, {"status", fix.status}};
  return {{"ok", true}, {"queued", true}, {"status", fix.status}, {"message", "已在队列中"}};
}

}  // namespace

void mount_bugs(http::RouteGroup router, const core::ProjectRegistry& registry, quality::BugAnalyzer& analyzer,
                quality::BugFixQueue& queue) {
  const auto create = [&](const Request& request) {
    const pipeline::NewBugReport bug = bug_report_in(request.json());
    return Json{{"ok", true}, {"report", analyzer.report_bug(project_of(registry, request), bug)}};
  };

  const auto list = [&](const Request& request) {
    const auto source = filter_in(request, "source");
    const auto status = filter_in(request, "status");
    const auto reports = pipeline::list_bug_reports(project_of(registry, request).path, {source, status});
    return Json{{"ok", true}, {"reports", reports}, {"total", reports.size()}};
  };

  const auto read = [&](const Request& request) {
    const auto report = quality::require_bug_report(project_of(registry, request).path, request.param("bug_id"));
    return Json{{"ok", true}, {"report", report}};
  };

  const auto trigger_fix = [&](const Request& request) {
    return reply_for(queue.trigger_fix(project_of(registry, request), request.param("bug_id")));
  };

  const auto remove = [&](const Request& request) {
    quality::discard_bug_report(project_of(registry, request).path, request.param("bug_id"));
    return Json{{"ok", true}};
  };

  const auto stop_fixes = [&](const Request& request) {
    queue.stop_fixes(project_of(registry, request));
    return Json{{"ok", true}};
  };

  const auto cancel_fix = [&](const Request& request) {
    queue.cancel_fix(project_of(registry, request), request.param("bug_id"));
    return Json{{"ok", true}, {"message", "已从修复队列中移除"}};
  };

  router.post("/{project_id}/bugs", telling_failures(create));
  router.get("/{project_id}/bugs", telling_failures(list));
  router.get("/{project_id}/bugs/{bug_id}", telling_failures(read));
  router.post("/{project_id}/bugs/{bug_id}/trigger-fix", telling_failures(trigger_fix));
  router.del("/{project_id}/bugs/{bug_id}", telling_failures(remove));
  router.post("/{project_id}/stop-fix", telling_failures(stop_fixes));
  router.post("/{project_id}/bugs/{bug_id}/cancel-fix", telling_failures(cancel_fix));
}

}  // namespace quorvin::api
