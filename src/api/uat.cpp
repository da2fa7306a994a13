#include "api/uat.h"

#include "api/chat_history.h"
#include "api/project_lookup.h"
#include "api/quality_errors.h"
#include "core/logging/trace_context.h"
#include "quality/acceptance/acceptance_plan.h"
#include "quality/acceptance/uat_chat_prompt.h"
#include "quality/refusal.h"

namespace quorvin::api {
namespace {

using http::Request;

Path project_dir(const core::ProjectRegistry& registry, const Request& request) {
  return require_project(registry, request, ErrorShape::detail).path;
}

Json confirmation(std::string_view message) {
  return {{"ok", true}, {"message", message}};
}

quality::NewErrorReport error_report_in(const http::Fields& body) {
  const auto text = [&](std::string_view name) { return body.optional<std::string>(name); };
  // Two members have a second name, for when the first gives nothing.
  const auto either = [](const auto& first, const auto& second) { return first.value_or("").empty() ? second : first; };
  return {.module_id = text("module_id").value_or(""),
          .sub_module_id = text("sub_module_id").value_or(""),
          .step_id = body.required<std::string>("step_id"),
          .step_description = text("step_description").value_or(""),
          .error_type = text("error_type").value_or("general"),
          .user_description = either(text("user_description"), text("description")).value_or(""),
          .error_logs = either(text("error_logs"), text("error_log"))};
}

void mount_plan(http::RouteGroup& router, const core::ProjectRegistry& registry) {
  const auto status = [&](const Request& request) {
    const Path dir = project_dir(registry, request);
    const bool has_plan = quality::load_acceptance_plan(dir).has_value();
    return Json{{"ok", true},
                {"has_plan", has_plan},
                {"progress", has_plan ? quality::get_progress_stats(dir) : Json()},
                {"error_count", quality::load_error_reports(dir).size()}};
  };

  const auto plan = [&](const Request& request) {
    return Json{{"ok", true}, {"data", quality::require_acceptance_plan(project_dir(registry, request))}};
  };

  const auto update_steps = [&](const Request& request) {
    const http::Fields body = request.json();
    const auto ids = body.required<std::vector<std::string>>("step_ids");
    const auto action = quality::parse_step_action(body.required<std::string>("action"));
    if (ids.empty()) throw quality::Refused("step_ids 不能为空");
    const auto updated = quality::batch_update_steps(project_dir(registry, request), {ids.begin(), ids.end()}, action);
    return Json{{"ok", true}, {"updated", updated}};
  };

  const auto update_step = [&](const Request& request) {
    const http::Fields body = request.json();
    const bool passed = body.required<bool>("passed");
    const std::string notes = body.optional<std::string>("notes").value_or("");
    quality::update_step_status(project_dir(registry, request), request.param("step_id"), passed, notes);
    return confirmation("步骤状态更新成功");
  };

  const auto remove = [&](const Request& request) {
    quality::delete_acceptance_plan(project_dir(registry, request));
    return confirmation("验收计划删除成功");
  };

  router.get("/{project_id}/status", telling_failures(status));
  router.get("/{project_id}/plan", telling_failures(plan));
  router.post("/{project_id}/steps/batch", telling_failures(update_steps));
  router.post("/{project_id}/steps/{step_id}", telling_failures(update_step));
  router.del("/{project_id}/plan", telling_failures(remove));
}

void mount_errors(http::RouteGroup& router, const core::ProjectRegistry& registry, const quality::UatJobs& jobs,
                  quality::UatFixes& fixes) {
  const auto list = [&](const Request& request) {
    const auto reports =
        quality::load_error_reports(project_dir(registry, request), request.query("status").value_or(""));
    return Json{{"ok", true}, {"data", reports}, {"count", reports.size()}};
  };

  const auto summary = [&](const Request& request) {
    return Json{{"ok", true}, {"data", quality::get_error_summary(project_dir(registry, request))}};
  };

  const auto report = [&](const Request& request) {
    const quality::NewErrorReport error = error_report_in(request.json());
    const core::Project project = require_project(registry, request, ErrorShape::detail);
    const std::string id = quality::save_error_report(project.path, error);
    jobs.start_analysis_queue(project);
    return Json{{"ok", true}, {"error_id", id}, {"message", "问题已记录，正在后台分析..."}};
  };

  const auto upload_screenshot = [&](const Request& request) {
    const http::Upload image = request.form().required_file("file");
    const std::string path = quality::add_screenshot(project_dir(registry, request), request.param("error_id"),
                                                     image.filename, image.content);
    return Json{{"ok", true}, {"screenshot_path", path}, {"message", "截图上传成功"}};
  };

  const auto create_fix_task = [&](const Request& request) {
    const http::Fields body = request.optional_json();
    const quality::CreateFixTaskRequest wish{.deferred = body.optional<std::string>("fix_mode") == "deferred",
                                             .scheduled_at = body.optional<std::string>("scheduled_at")};
    const auto [message, dev_running] =
        fixes.create_fix_task(require_project(registry, request, ErrorShape::detail), request.param("error_id"), wish);
    return Json{{"ok", true}, {"message", message}, {"dev_running", dev_running}};
  };

  router.get("/{project_id}/errors", telling_failures(list));
  router.get("/{project_id}/summary", telling_failures(summary));
  router.post("/{project_id}/errors", telling_failures(report));
  router.post("/{project_id}/errors/{error_id}/screenshot", telling_failures(upload_screenshot));
  router.post("/{project_id}/errors/{error_id}/create-fix-task", telling_failures(create_fix_task));
}

}  // namespace

void mount_uat(http::RouteGroup router, const core::ProjectRegistry& registry, const quality::UatJobs& jobs,
               quality::UatFixes& fixes, chat::WindowManager& windows) {
  mount_plan(router, registry);
  mount_errors(router, registry, jobs, fixes);
  mount_chat_history(router, registry, windows, chat::UAT_MODULE);
}

void mount_uat_sockets(http::RouteGroup router, const core::ProjectRegistry& registry, const quality::UatJobs& jobs,
                       chat::ChatService& chats) {
  router.websocket("/ws/uat/{project_id}", [&](const Request& request, const http::SocketPtr& socket) {
    const core::ContextScope context;
    core::current_context().project_id = request.param("project_id");
    if (const auto project = registry.get_project(request.param("project_id"))) {
      jobs.serve(*project, socket, request.stop);
    } else {
      socket->send({{"type", "error"}, {"data", "项目不存在"}});
    }
  });

  router.websocket("/ws/uat-chat/{project_id}", [&](const Request& request, const http::SocketPtr& socket) {
    chats.run_window_ws_loop(request.param("project_id"), {chat::UAT_MODULE, quality::build_uat_system_prompt}, socket,
                             request.stop);
  });
}

}  // namespace quorvin::api
