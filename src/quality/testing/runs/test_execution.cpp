#include "quality/testing/runs/test_execution.h"

#include "base/text.h"
#include "base/time.h"
#include "core/logging/logger.h"
#include "core/ports/port_environment.h"
#include "os/process.h"
#include "os/shell.h"
#include "pipeline/stores/test_runs/test_framework.h"
#include "pipeline/stores/test_runs/test_history.h"
#include "pipeline/stores/test_runs/test_output.h"

namespace quorvin::quality {
namespace {

constexpr core::Logger logger("backend.api.testing_ws");

using LineCallback = std::function<void(const std::string&)>;

/// All that the command prints; none after a stop.
std::optional<std::string> collect_output(const Path& project_dir, const std::vector<std::string>& command,
                                          const std::stop_token& stop, const LineCallback& on_line = {}) {
  std::string output;
  const auto take = [&](const std::string& bytes) {
    // A progress display ends its lines in a bare carriage return.
    for (const std::string& line : text::split(text::repair_utf8(bytes), "\r")) {
      output += line + "\n";
      if (on_line) on_line(line);
    }
  };
  const os::RunResult result = os::run(
      {.args = command, .cwd = project_dir, .env = core::build_project_port_env(project_dir), .merge_errors = true},
      {.stop = stop, .on_line = take});
  return result.stopped() ? std::nullopt : std::optional(std::move(output));
}

/// Completes a run of which the framework, the target and the output are known. What else it has, such as the run that
/// it repeats, is stored ahead of the results.
Json record_run(const Path& project_dir, pipeline::TestRun run) {
  const TimePoint now = time::now();
  run.id = time::local("run_%Y%m%d_%H%M%S", now);
  run.timestamp = time::local_iso(now);
  pipeline::TestResults results = pipeline::parse_test_output(run.output, run.framework);
  run.summary = results.summary;
  run.tests = std::move(results.tests);

  Json record = {{"id", run.id}, {"timestamp", run.timestamp}, {"framework", run.framework}, {"target", run.target}};
  record.update(json::as_object(run.extra));
  record.update(Json(run));
  pipeline::save_test_run(project_dir, record);
  pipeline::auto_generate_report(project_dir, record);
  return record;
}

void send(http::WebSocket& socket, std::string_view type, const Json& data) {
  if (!socket.send({{"type", type}, {"data", data}})) logger.debug("WebSocket 已关闭，未能发送 {}", type);
}

void run_live(const agent::Task& task, const Path& project_dir, const pipeline::TestFramework& framework,
              const std::string& target, http::WebSocket& socket) {
  const auto forward = [&](const std::string& line) { send(socket, "test_log", {{"line", text::trim_end(line)}}); };
  try {
    send(socket, "test_started", {{"framework", framework.framework}, {"target", target}});
    const auto output = collect_output(project_dir, os::shell_args(framework.command), task.stop(), forward);
    if (!output) return logger.info("测试运行被取消: {}", task.key().owner);

    const Json run = record_run(project_dir, {.framework = framework.framework, .target = target, .output = *output});
    task.cleanup();  // Whoever hears of the end may start the next run at once.
    send(socket, "test_completed", run);
  } catch (const std::exception& error) {
    logger.exception(error, "测试执行失败: {}", error.what());
    task.cleanup(agent::TaskState::failed);
    send_test_error(socket, fmt::format("测试执行失败: {}", error.what()));
  }
}

}  // namespace

void send_test_error(http::WebSocket& socket, std::string_view message) {
  send(socket, "error", {{"message", message}});
}

void start_test_run(agent::CLITaskManager& tasks, const core::Project& project, const std::string& target,
                    const http::SocketPtr& socket) {
  const auto framework = pipeline::detect_test_framework(project.path, target);
  if (!framework) return send_test_error(*socket, fmt::format("未检测到 {} 测试框架", target));

  const auto work = [=](const agent::Task& task) { run_live(task, project.path, *framework, target, *socket); };
  if (!tasks.run_background_task({project.id, agent::TESTING_TASK}, work)) send_test_error(*socket, "任务已在运行");
}

std::optional<Json> find_test_run(const Path& project_dir, const std::string& id) {
  const Json history = pipeline::load_test_runs(project_dir);
  for (const Json& run : json::array(history, "runs")) {
    if (json::at(run, "id") == id) return std::make_optional(run);
  }
  return std::nullopt;
}

std::vector<Json> failed_tests(const Json& run, const std::vector<std::string>& names) {
  std::vector<Json> failed;
  for (const Json& test : json::array(run, "tests")) {
    const bool wanted = names.empty() || text::is_one_of(json::text(test, "name"), names);
    if (wanted && json::text(test, "status") == "failed") failed.push_back(test);
  }
  return failed;
}

std::optional<std::vector<std::string>> rerun_command(const Path& project_dir, const Json& run) {
  if (json::text(run, "framework") == "pytest") {
    std::vector<std::string> command = {"python", "-m", "pytest", "-v", "--tb=short"};
    for (const Json& test : failed_tests(run)) command.push_back(json::text(test, "name"));
    return command;
  }
  const auto framework = pipeline::detect_test_framework(project_dir, json::text(run, "target"));
  return framework ? std::optional(os::shell_args(framework->command)) : std::nullopt;
}

Json rerun_tests(const Path& project_dir, const Json& run, const std::vector<std::string>& command,
                 const std::stop_token& stop) {
  const auto output = collect_output(project_dir, command, stop);
  if (!output) throw std::runtime_error("服务正在关闭");
  return record_run(project_dir, {.framework = json::text(run, "framework"),
                                  .target = json::text(run, "target"),
                                  .output = *output,
                                  .extra = {{"rerun_of", json::at(run, "id")}}});
}

}  // namespace quorvin::quality
