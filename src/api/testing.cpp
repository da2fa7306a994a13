#include "api/testing.h"

#include "api/chat_history.h"
#include "api/project_lookup.h"
#include "api/testing_cases.h"
#include "base/json_slice.h"
#include "base/text.h"
#include "pipeline/stores/test_runs/test_history.h"
#include "quality/testing/runs/coverage_report.h"
#include "quality/testing/runs/failure_analysis.h"
#include "quality/testing/runs/report_folder.h"
#include "quality/testing/runs/test_execution.h"

namespace quorvin::api {
namespace {

using http::Request;

constexpr int DEFAULT_HISTORY_LENGTH = 10;

Path project_dir(const core::ProjectRegistry& registry, const Request& request) {
  return require_project(registry, request, ErrorShape::detail).path;
}

Json require_run(const Path& dir, const std::string& id) {
  const auto run = quality::find_test_run(dir, id);
  if (!run) throw http::Error(404, "测试记录不存在");
  return *run;
}

Json in_vain(std::string_view message) {
  return {{"success", false}, {"message", message}};
}

Json rerun_failed(const Path& dir, const std::string& run_id, const std::stop_token& stop) {
  const Json run = require_run(dir, run_id);
  if (quality::failed_tests(run).empty()) return in_vain("没有失败的测试需要重新运行");
  const auto command = quality::rerun_command(dir, run);
  if (!command) throw http::Error(400, "无法检测测试框架");
  try {
    return {{"success", true}, {"test_run", quality::rerun_tests(dir, run, *command, stop)}};
  } catch (const std::runtime_error& error) {
    throw http::Error(500, std::string("重新运行测试失败: ") + error.what());
  }
}

void mount_slot(http::RouteGroup& router, agent::CLITaskManager& tasks) {
  router.get("/{project_id}/status", [&](const Request& request) {
    const bool running = tasks.has_running_task({request.param("project_id"), agent::TESTING_TASK});
    return Json{{"success", true}, {"is_running", running}};
  });

  router.post("/{project_id}/stop", [&](const Request& request) {
    tasks.cancel_task({request.param("project_id"), agent::TESTING_TASK});
    return Json{{"success", true}, {"message", "测试已停止"}};
  });
}

void mount_runs(http::RouteGroup& router, const core::ProjectRegistry& registry) {
  router.get("/{project_id}/history", [&](const Request& request) {
    const int limit = request.query<int>("limit").value_or(DEFAULT_HISTORY_LENGTH);
    const Json history = pipeline::load_test_runs(project_dir(registry, request));
    return Json{{"success", true}, {"runs", json::slice(json::at(history, "runs"), 0, limit)}};
  });

  router.post("/{project_id}/auto-fix", [&](const Request& request) {
    const http::Fields body = request.json();
    const auto run_id = body.required<std::string>("test_run_id");
    const auto names = body.optional<std::vector<std::string>>("test_names").value_or(std::vector<std::string>());
    const Path dir = project_dir(registry, request);
    const auto tests = quality::failed_tests(require_run(dir, run_id), names);
    if (tests.empty()) return in_vain("没有需要修复的失败测试");
    const pipeline::Features features = quality::create_fix_features(dir, tests);
    return Json{{"success", true}, {"features_created", features.size()}, {"features", features}};
  });

  router.post("/{project_id}/rerun-failed", [&](const Request& request) {
    const std::string run_id = request.required_query("test_run_id");
    return rerun_failed(project_dir(registry, request), run_id, request.stop);
  });

  router.get("/{project_id}/coverage", [&](const Request& request) {
    const std::string target = request.query("target").value_or("all");
    const auto coverage = quality::run_coverage_analysis(project_dir(registry, request), target, request.stop);
    if (!coverage) return in_vain("无法获取覆盖率数据，请确保已安装 pytest-cov 或配置了覆盖率工具");
    return Json{{"success", true}, {"coverage", *coverage}, {"report", quality::generate_coverage_report(*coverage)}};
  });
}

void mount_reports(http::RouteGroup& router, const core::ProjectRegistry& registry) {
  router.post("/{project_id}/report", [&](const Request& request) {
    const http::Fields body = request.json();
    const auto run_id = body.required<std::string>("test_run_id");
    const auto format = body.optional<std::string>("format").value_or("markdown");
    const Path dir = project_dir(registry, request);
    const auto file = quality::write_test_report(dir, require_run(dir, run_id), format);
    if (!file) throw http::Error(400, "不支持的报告格式");
    return Json{{"success", true}, {"report_path", *file}, {"format", format}};
  });

  router.get("/{project_id}/reports", [&](const Request& request) {
    return Json{{"reports", quality::list_test_reports(project_dir(registry, request))}};
  });

  router.get("/{project_id}/reports/{filename}", [&](const Request& request) {
    const Path dir = project_dir(registry, request);
    const std::string filename = request.param("filename");
    if (text::contains_any(filename, {"/", "\\", ".."})) throw http::Error(400, "无效文件名");
    const auto content = quality::read_test_report(dir, filename);
    if (!content) throw http::Error(404, "报告不存在");
    return Json{{"content", *content}, {"filename", filename}};
  });
}

}  // namespace

void mount_testing(http::RouteGroup router, const core::ProjectRegistry& registry, agent::CLITaskManager& tasks,
                   chat::WindowManager& windows) {
  mount_testing_cases(router, registry);
  mount_slot(router, tasks);
  mount_runs(router, registry);
  mount_reports(router, registry);
  mount_chat_history(router, registry, windows, chat::TESTING_MODULE);
}

}  // namespace quorvin::api
