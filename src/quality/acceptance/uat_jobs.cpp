#include "quality/acceptance/uat_jobs.h"

#include "agent/tasks/conversation_loop.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "quality/acceptance/uat_agent.h"

namespace quorvin::quality {
namespace {

constexpr core::Logger logger("backend.api.uat");

agent::TaskKey slot_of(const core::Project& project) {
  return {project.id, agent::UAT_TASK};
}

Json frame(std::string_view type, Json data = Json::object()) {
  return {{"type", type}, {"data", std::move(data)}};
}

/// The client is shown what the model says, the tools that it calls and what goes wrong; a stop is nothing gone wrong.
agent::EventFilter log_filter(const agent::Task& task) {
  return [task](const Json& event) -> std::optional<Json> {
    const std::string type = json::text(event, "type");
    const Json& data = json::at(event, "data");
    if (type == "agent_text") return frame("log", json::display(data, "text"));
    if (type == "tool_call") return frame("log", "[工具调用] " + json::label(data, "name", "unknown"));
    if (type == "error" && !task.stopped()) return frame("error", json::display(data, "message"));
    return std::nullopt;
  };
}

bool tells_of_a_stop(std::string_view failure) {
  return text::contains_any(text::lower(failure), {JOB_CANCELLED, "closed file"});
}

}  // namespace

void UatJobs::serve(const core::Project& project, const http::SocketPtr& socket, const std::stop_token& stop) const {
  const Client client{project, socket};
  agent::run_conversation_loop(tasks_, slot_of(project), socket,
                               {.on_message = [&](const Json& order) { take_order(client, order); },
                                .on_cancel = [&](const std::string&) { socket->send(frame("task_stopped")); },
                                .cancel_actions = {"stop"}},
                               stop);
}

void UatJobs::start_analysis_queue(const core::Project& project) const {
  if (tasks_.has_running_task(slot_of(project))) return;
  const std::optional<ErrorReport> next = get_next_pending_error(project.path);
  if (!next) return;

  // A job that has taken the slot since is as good as one that ran before.
  std::ignore = tasks_.run_background_task(slot_of(project), [this, project, id = next->id()](const agent::Task& task) {
    try {
      UATAgentRunner(agents_, project.path, task.on_event(), task.stop()).analyze_error(id);
    } catch (const std::exception& error) {
      return logger.error("分析任务出错: {}", error.what());
    }
    task.cleanup();
    if (!task.stopped()) start_analysis_queue(project);
  });
}

void UatJobs::take_order(const Client& client, const Json& order) const {
  const std::string action = json::text(order, "action");
  if (action == "generate_plan") {
    return start(client, {"生成计划", [domain = json::text(order, "milestone_domain")](UATAgentRunner& runner) {
                            return Json{{"plan", runner.generate_acceptance_plan(domain)}};
                          }});
  }
  if (action != "analyze_error" && action != "fix_error") return;

  const std::string error_id = json::display(order, "error_id");
  if (error_id.empty()) {
    client.socket->send(frame("error", "缺少 error_id 参数"));
  } else if (action == "analyze_error") {
    start(client, analysis_job(client, error_id));
  } else {
    start(client, {"修复错误", [error_id](UATAgentRunner& runner) {
                     return Json{{"fix_result", runner.analyze_and_fix_error(error_id)}};
                   }});
  }
}

UatJobs::Job UatJobs::analysis_job(const Client& client, const std::string& error_id) const {
  const auto analyze = [error_id](UATAgentRunner& runner) {
    Json outcome = {{"action", "analyze_error"}};
    outcome.update(runner.analyze_error(error_id));
    return outcome;
  };
  const auto take_next = [this, client] {
    if (const auto next = get_next_pending_error(client.project.path)) start(client, analysis_job(client, next->id()));
  };
  return {"分析错误", analyze, take_next};
}

void UatJobs::start(const Client& client, Job job) const {
  const auto work = [this, client, job = std::move(job)](const agent::Task& task) { carry_out(client, job, task); };
  if (!tasks_.run_background_task(slot_of(client.project), work)) client.socket->send(frame("error", "任务已在运行"));
}

// The slot is freed ahead of the last frames, so that a client may answer them with its next order.
void UatJobs::carry_out(const Client& client, const Job& job, const agent::Task& task) const {
  try {
    UATAgentRunner runner(agents_, client.project.path, task.on_event(log_filter(task)), task.stop());
    task.keep_for_replay(frame("agent_start"));
    client.socket->send(frame("agent_start"));
    Json outcome = job.work(runner);
    task.cleanup();
    client.socket->send(frame("done", std::move(outcome)));
    client.socket->send(frame("agent_end"));
  } catch (const std::exception& error) {
    if (task.stopped()) {
      logger.warning("{}任务被取消: {}", job.name, client.project.id);
    } else {
      logger.error("{}任务出错: {}", job.name, error.what());
    }
    task.cleanup();
    const bool cancelled = task.stopped() || tells_of_a_stop(error.what());
    client.socket->send(cancelled ? frame("agent_end", {{"cancelled", true}}) : frame("error", error.what()));
    return;
  }
  if (job.after_success && !task.stopped()) job.after_success();
}

}  // namespace quorvin::quality
