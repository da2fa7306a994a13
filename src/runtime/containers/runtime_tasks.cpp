#include "runtime/containers/runtime_tasks.h"

#include <algorithm>

#include "agent/tasks/conversation_loop.h"
#include "core/logging/logger.h"
#include "runtime/containers/runtime_manager.h"

namespace quorvin::runtime {
namespace {

constexpr core::Logger logger("backend.api.runtime");

Json frame(std::string_view type, Json data = Json::object()) {
  return {{"type", type}, {"data", std::move(data)}};
}

Json log_frame(std::string_view line) {
  return frame("runtime_log", {{"line", line}});
}

Json error_frame(std::string_view message) {
  return frame("error", {{"message", message}});
}

std::optional<Json> frame_for(const Json& event) {
  const std::string type = json::text(event, "type");
  const Json& data = json::at(event, "data");
  if (type == "agent_text") return log_frame(json::display(data, "text"));
  if (type == "tool_call") return log_frame("[工具调用] " + json::label(data, "name", "unknown"));
  if (type == "error") return error_frame(json::display(data, "message"));
  return std::nullopt;
}

/// One action at work. Each gives the frame that ends it, or throws.
class Job {
 public:
  Job(ContainerRuntime& containers, const RuntimeTasks::Verify& verify, const Path& project_dir,
      const agent::Task& task, const http::SocketPtr& origin)
      : verify_(verify),
        project_dir_(project_dir),
        task_(task),
        origin_(origin),
        manager_(containers, project_dir, task.stop()) {}

  Json generate_config() const {
    send(frame("generate_config_started"));
    const ComposeOutcome outcome = manager_.generate_config(on_event());
    return frame("generate_config_completed",
                 {{"message", outcome.running() ? "配置生成完成，服务已启动" : "配置生成完成"},
                  {"running", outcome.running()},
                  {"services", outcome.services()},
                  {"code_issues", outcome.code_issues()}});
  }

  Json build_and_start() const {
    send(frame("build_and_start_started"));
    send(log_frame(">>> 开始构建镜像..."));
    manager_.build_images(on_event());
    send(log_frame(">>> 开始启动容器..."));
    return start_and_verify("build_and_start_completed");
  }

  Json start() const {
    send(frame("start_started"));
    return start_and_verify("start_completed");
  }

  /// Once the task is cancelled, its client hears no more of it.
  void send(const Json& frame) const {
    if (!task_.stopped() && !task_.send(frame, agent::Replay::yes)) origin_->send(frame);
  }

 private:
  agent::EventCallback on_event() const {
    return task_.on_event([this](const Json& event) { return task_.stopped() ? std::nullopt : frame_for(event); });
  }

  // A failed start is verified too, since the issues say more than its exit code. But older containers may pass.
  Json start_and_verify(std::string_view completed_type) const {
    Path log_file;
    std::exception_ptr start_failure;
    try {
      log_file = manager_.start_containers_only(on_event());
    } catch (const std::exception&) {
      start_failure = std::current_exception();
    }
    throw_if_stopped(task_.stop());

    send(frame("runtime_verification_start", {{"message", "正在验证运行时环境..."}}));
    const Json issues = verify_(project_dir_, task_.stop());
    throw_if_stopped(task_.stop());
    if (!issues.empty()) {
      logger.error("运行时验证失败，阻断: {}", json::spaced(issues));
      return frame("runtime_verification_failed",
                   {{"message", "运行时验证失败，请修复以下问题后重新启动"}, {"issues", issues}});
    }
    if (start_failure) std::rethrow_exception(start_failure);

    send(frame("runtime_verification_passed", {{"message", "运行时验证通过"}}));
    const Json start_result = {{"success", true}, {"message", "容器启动完成"}, {"build_log_file", log_file}};
    return frame(completed_type, {{"success", true}, {"start_result", start_result}});
  }

  const RuntimeTasks::Verify& verify_;
  const Path& project_dir_;
  const agent::Task& task_;
  const http::SocketPtr& origin_;
  const RuntimeManager manager_;
};

struct Action {
  std::string_view name;
  std::string_view title;
  Json (Job::*run)() const;
};

constexpr Action ACTIONS[] = {
    {"generate_config", "生成配置", &Job::generate_config},
    {"regenerate_config", "生成配置", &Job::generate_config},
    {"build_and_start", "构建并启动", &Job::build_and_start},
    {"start", "启动", &Job::start},
};

void carry_out(const Action& action, const Job& job, const agent::Task& task) {
  Json last_frame;
  try {
    last_frame = (job.*action.run)();
  } catch (const std::exception& error) {
    if (task.stopped()) return logger.info("{}被取消: {}", action.title, task.key().owner);
    const std::string message = fmt::format("{}失败: {}", action.title, error.what());
    logger.error("{}", message);
    last_frame = error_frame(message);
  }
  task.cleanup();  // First, or the action that a client sends in answer to the last frame would be dropped.
  job.send(last_frame);
}

}  // namespace

void RuntimeTasks::serve(const std::string& project_id, const http::SocketPtr& socket, const std::stop_token& stop) {
  const agent::TaskKey key{project_id, agent::RUNTIME_TASK};
  agent::run_conversation_loop(tasks_, key, socket,
                               {.on_message = [&](const Json& message) { dispatch(key, message, socket); },
                                .on_cancel = [&](const std::string&) { reply(key, frame("cancelled"), socket); }},
                               stop);
}

bool RuntimeTasks::is_running(const std::string& project_id) const {
  return tasks_.has_running_task({project_id, agent::RUNTIME_TASK});
}

void RuntimeTasks::dispatch(const agent::TaskKey& key, const Json& message, const http::SocketPtr& socket) {
  const std::string name = json::display(json::at(message, "action"));
  logger.info("收到 WebSocket 消息: action={}, project_id={}", name, key.owner);
  const Action* action = std::ranges::find(ACTIONS, name, &Action::name);
  if (action == std::end(ACTIONS)) return;

  const auto project = registry_.get_project(key.owner);
  if (!project) return reply(key, error_frame("项目不存在"), socket);
  const bool started = tasks_.run_background_task(key, [this, action, project, socket](const agent::Task& task) {
    carry_out(*action, Job(containers_, verify_, project->path, task, socket), task);
  });
  if (!started) reply(key, error_frame("任务已在运行"), socket);
}

void RuntimeTasks::reply(const agent::TaskKey& key, const Json& frame, const http::SocketPtr& socket) {
  if (!tasks_.send(key, frame)) socket->send(frame);
}

}  // namespace quorvin::runtime
