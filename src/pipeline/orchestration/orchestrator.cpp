#include "pipeline/orchestration/orchestrator.h"

#include "core/locations.h"
#include "core/logging/agent_log.h"
#include "core/logging/log_tail.h"
#include "core/logging/logger.h"
#include "pipeline/orchestration/loops/bug_fix_loop.h"
#include "pipeline/orchestration/loops/bug_tracking.h"
#include "pipeline/orchestration/loops/parallel_loop.h"
#include "pipeline/orchestration/loops/serial_loops.h"
#include "pipeline/orchestration/milestones/acceptance.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestration.engine");

bool make_project_folders(const Path& project_dir) {
  std::error_code error;
  fs::create_directories(core::hidden_dir(project_dir), error);
  if (error) logger.error("无法创建项目目录 {}: {}", project_dir, error.message());
  return !error;
}

}  // namespace

void Orchestrator::start_project(const std::string& project_id, const Path& project_dir, const ProjectBrief& brief) {
  if (!make_project_folders(project_dir)) return;
  const core::ContextScope scope;
  core::current_context().project_id = project_id;
  start_dev_task(project_id, project_dir, [brief](const Run& run) { StartLoop(run, brief).execute(); });
}

void Orchestrator::start_project_parallel(const std::string& project_id, const Path& project_dir,
                                          const ProjectBrief& brief, int max_parallel) {
  if (!make_project_folders(project_dir)) return;
  start_dev_task(project_id, project_dir,
                 [brief, max_parallel](const Run& run) { ParallelLoop(run, brief, max_parallel).execute(); });
}

void Orchestrator::resume_coding(const std::string& project_id, const Path& project_dir) {
  start_dev_task(project_id, project_dir, [](const Run& run) { ResumeLoop(run).execute(); });
}

void Orchestrator::start_dev_task(const std::string& project_id, const Path& project_dir, Loop loop) {
  const agent::TaskKey key{project_id, agent::DEV_TASK};
  const std::lock_guard lock(mutex_);
  if (!tasks_.has_running_task(key)) {
    const auto state = std::make_shared<ProjectState>(project_id, project_dir, states_.find(project_id).get());
    states_.put(state);
    const auto work = [this, state, loop = std::move(loop)](const agent::Task& task) {
      const Run run(services_, state, task);
      loop(run);
      hold_back_triggered_milestones(run);
    };
    if (tasks_.run_background_task(key, work)) return;
  }
  logger.debug("项目 {} 已有开发任务在运行", project_id);
}

void Orchestrator::resume_bug_fix(const std::string& project_id, const Path& project_dir) {
  const std::lock_guard lock(mutex_);
  const auto state = states_.find_or_create(project_id, project_dir);
  const auto work = [this, state, project_id](const agent::Task& task) {
    const Run run(services_, state, task, state->bug_fix_lane(),
                  [this, project_id] { return is_developing(project_id); });
    BugFixLoop(run).execute();
    task.cleanup();
    advance_bug_queue(run);
  };
  if (!tasks_.run_background_task({project_id, agent::BUG_FIX_TASK}, work)) {
    logger.debug("项目 {} 已有 bug 修复任务在运行", project_id);
  }
}

void Orchestrator::advance_bug_queue(const Run& ended) {
  // A report taken now would stay "fixing" with no run to fix it.
  if (tasks_.is_shutting_down() || !states_.find(ended.project_id())) return;
  if (take_next_queued_report(ended)) {
    resume_bug_fix(ended.project_id(), ended.project_dir());
  } else {
    ended.emit("feature_resume", Json::object());
  }
}

// A bug fix beside a development run goes its own way; one that runs alone is what the user steers.
void Orchestrator::pause_project(const std::string& project_id) {
  const auto state = states_.find(project_id);
  if (!state) return;
  state->change_status({RunStatus::running, RunStatus::initializing}, RunStatus::paused);
  if (!is_developing(project_id)) state->bug_fix_lane().change_status({RunStatus::running}, RunStatus::paused);
}

bool Orchestrator::resume_in_place(const std::string& project_id) {
  const auto state = states_.find(project_id);
  if (!state) return false;
  const auto resume = [](RunLane& lane) {
    return !lane.cli_pids().empty() && lane.change_status({RunStatus::paused}, RunStatus::running);
  };
  if (!resume(*state) && (is_developing(project_id) || !resume(state->bug_fix_lane()))) return false;
  services_.bus.emit(project_id, "status", to_string(RunStatus::running));
  return true;
}

void Orchestrator::force_stop(const std::string& project_id, std::string_view reason) {
  const agent::TaskKey dev{project_id, agent::DEV_TASK};
  const agent::TaskKey bug_fix{project_id, agent::BUG_FIX_TASK};
  std::unique_lock lock(mutex_);
  const auto state = states_.find(project_id);
  if (!state) return;
  const auto feature_id = state->current_feature_id();
  const bool developing = tasks_.has_running_task(dev);
  // The bug hand-off stops development to make way for a fix, which it must not end with it.
  const bool ends_fix = !developing && reason != BUG_FIX_REASON && tasks_.has_running_task(bug_fix);
  // The token first: the status alone would end the CLI too, and the loop would count that as a failed session.
  if (developing) tasks_.request_stop(dev);
  if (ends_fix) tasks_.request_stop(bug_fix);
  state->set_status(RunStatus::stopped);
  if (ends_fix) state->bug_fix_lane().set_status(RunStatus::stopped);
  lock.unlock();

  tasks_.cancel_task(dev);
  tasks_.cancel_task({project_id, agent::TESTING_TASK});
  if (ends_fix) tasks_.cancel_task(bug_fix);
  if (feature_id) services_.bus.emit(project_id, "force_stop", {{"feature_id", *feature_id}, {"reason", reason}});
  services_.bus.emit(project_id, "status", to_string(RunStatus::stopped));
}

void Orchestrator::drop_run_state(const std::string& project_id, const std::stop_token& stop) {
  pause_project(project_id);
  if (const agent::TaskKey dev{project_id, agent::DEV_TASK}; tasks_.has_running_task(dev)) {
    force_stop(project_id);
    tasks_.wait_until_ended(dev, stop);
  }
  states_.remove(project_id);
  // Without its state, nobody could ever resume or stop a bug fix that is now paused.
  if (const agent::TaskKey bug_fix{project_id, agent::BUG_FIX_TASK}; tasks_.has_running_task(bug_fix)) {
    tasks_.cancel_task(bug_fix);
  }
}

void Orchestrator::confirm_milestone(const std::string& project_id, const Path& project_dir,
                                     const std::string& domain) {
  mark_milestone_passed(project_dir, domain);
  if (const auto state = states_.find(project_id)) state->add_passed_domain(domain);
}

void Orchestrator::resume_after_milestone(const std::string& project_id) {
  if (const auto state = states_.find(project_id)) state->signal_milestone_resume();
}

std::optional<Json> Orchestrator::get_project_state(const std::string& project_id) const {
  const auto state = states_.find(project_id);
  if (!state) return std::nullopt;
  Json summary = {{"project_id", project_id},
                  {"status", to_string(state->shown_status(is_developing(project_id)))},
                  {"current_session", state->current_session.load()},
                  {"total_sessions", state->total_sessions.load()},
                  {"total_tokens", state->total_tokens.load()}};
  summary.update(Json(state->get_progress()));
  return summary;
}

bool Orchestrator::is_developing(const std::string& project_id) const {
  return tasks_.has_running_task({project_id, agent::DEV_TASK});
}

Json Orchestrator::get_recent_logs(const std::string& project_id, std::int64_t lines) const {
  const auto state = states_.find(project_id);
  return state ? core::read_jsonl_tail(core::agent_log_path(state->project_dir()), lines) : Json::array();
}

}  // namespace quorvin::pipeline
