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

/// Whether a run whose task is still going will do no more work. One that a milestone's review holds looks so too, but
/// goes on once the user has confirmed: a start leaves such a run alone, and one that came just before its review
/// began lapses as the run goes on.
bool is_ending(const RunLane& run) {
  const RunStatus status = run.status();
  return status != RunStatus::idle && status != RunStatus::initializing && status != RunStatus::running;
}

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
  std::unique_lock lock(mutex_);
  const auto state = states_.find(project_id);
  if (dropping_.contains(project_id)) {
    logger.debug("项目 {} 的运行状态正在撤销，不再启动", project_id);
  } else if (!is_developing(project_id)) {
    begin_dev_task(project_id, project_dir, std::move(loop));
  } else if (const auto review = state ? state->milestone_review() : std::nullopt) {
    logger.debug("项目 {} 正在等待里程碑 {} 的确认，不再启动", project_id, review->domain);
  } else if (state && resume_held(project_id, *state)) {
    lock.unlock();
    announce_resumed(project_id);
  } else if (state && is_ending(*state)) {
    logger.info("项目 {} 的开发任务正在结束，结束后再启动", project_id);
    waiting_starts_.insert_or_assign(project_id,
                                     WaitingStart{state, state->changed_at(), project_dir, std::move(loop)});
  } else {
    logger.debug("项目 {} 已有开发任务在运行", project_id);
  }
}

void Orchestrator::begin_dev_task(const std::string& project_id, const Path& project_dir, Loop loop) {
  waiting_starts_.erase(project_id);  // Whatever waited for a run before has been overtaken by this start.
  const auto state = std::make_shared<ProjectState>(project_id, project_dir, states_.find(project_id).get());
  states_.put(state);
  const auto work = [this, state, loop = std::move(loop)](const agent::Task& task) {
    const Run run(services_, state, task);
    loop(run);
    hold_back_triggered_milestones(run);
    hand_over(task, state);
  };
  if (!tasks_.run_background_task({project_id, agent::DEV_TASK}, work)) {
    logger.debug("项目 {} 已有开发任务在运行", project_id);
  }
}

// Under the lock throughout, and the slot freed whether or not a start waits: a start that came later would find the
// task still running, and wait for an end that has passed.
void Orchestrator::hand_over(const agent::Task& task, const ProjectStatePtr& ended) {
  const std::lock_guard lock(mutex_);
  task.cleanup();
  const auto waiting = waiting_starts_.find(ended->project_id());
  if (waiting == waiting_starts_.end() || waiting->second.ending != ended) return;
  WaitingStart start = std::move(waiting->second);
  waiting_starts_.erase(waiting);
  if (ended->went_on_at() > start.since) return;  // As after a milestone's review.
  begin_dev_task(ended->project_id(), start.project_dir, std::move(start.loop));
}

void Orchestrator::resume_bug_fix(const std::string& project_id, const Path& project_dir) {
  const std::lock_guard lock(mutex_);
  begin_bug_fix(project_id, project_dir);
}

void Orchestrator::begin_bug_fix(const std::string& project_id, const Path& project_dir) {
  const auto state = states_.find_or_create(project_id, project_dir);
  const auto work = [this, state, project_id](const agent::Task& task) {
    const Run run(services_, state, task, state->bug_fix_lane(),
                  [this, project_id] { return is_developing(project_id); });
    BugFixLoop(run).execute();
    if (!go_on_with_fix(task, run)) advance_bug_queue(run);
  };
  if (!tasks_.run_background_task({project_id, agent::BUG_FIX_TASK}, work)) {
    logger.debug("项目 {} 已有 bug 修复任务在运行", project_id);
  }
}

// It takes up the newest report that is "fixing", which the pause has left so.
bool Orchestrator::go_on_with_fix(const agent::Task& task, const Run& ended) {
  const std::lock_guard lock(mutex_);
  task.cleanup();  // As in hand_over().
  if (fixes_to_go_on_.erase(ended.project_id()) == 0) return false;
  begin_bug_fix(ended.project_id(), ended.project_dir());
  return true;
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
  const std::lock_guard lock(mutex_);
  const auto state = states_.find(project_id);
  if (!state) return;
  // The user's latest word is that it hold: what waited for the run's end would go on over it.
  waiting_starts_.erase(project_id);
  state->change_status({RunStatus::running, RunStatus::initializing}, RunStatus::paused);
  if (is_developing(project_id)) return;
  fixes_to_go_on_.erase(project_id);
  state->bug_fix_lane().change_status({RunStatus::running}, RunStatus::paused);
}

bool Orchestrator::resume_in_place(const std::string& project_id) {
  std::unique_lock lock(mutex_);
  const auto state = states_.find(project_id);
  if (!state) return false;
  const bool developing = is_developing(project_id);
  if (resume_held(project_id, *state) || (!developing && resume_held(project_id, state->bug_fix_lane()))) {
    lock.unlock();
    announce_resumed(project_id);
    return true;
  }
  // A fix alone holds no CLI between its sessions, nor after one that ended as the pause came.
  if (developing || !tasks_.has_running_task({project_id, agent::BUG_FIX_TASK}) ||
      state->bug_fix_lane().status() != RunStatus::paused) {
    return false;
  }
  logger.info("项目 {} 的 bug 修复正在结束，结束后继续", project_id);
  fixes_to_go_on_.insert(project_id);
  return true;
}

bool Orchestrator::resume_held(const std::string& project_id, RunLane& lane) {
  if (lane.cli_pids().empty() || !lane.resume()) return false;
  waiting_starts_.erase(project_id);
  fixes_to_go_on_.erase(project_id);
  return true;
}

void Orchestrator::announce_resumed(const std::string& project_id) {
  services_.bus.emit(project_id, "status", to_string(RunStatus::running));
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
  // What waited for the run to end would revive what the stop ends.
  waiting_starts_.erase(project_id);
  if (ends_fix) fixes_to_go_on_.erase(project_id);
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
  // A start meanwhile would follow the run that ends here, and lose its state to the removal below.
  std::unique_lock lock(mutex_);
  dropping_.insert(project_id);
  lock.unlock();
  if (const agent::TaskKey dev{project_id, agent::DEV_TASK}; tasks_.has_running_task(dev)) {
    force_stop(project_id);
    tasks_.wait_until_ended(dev, stop);
  }
  lock.lock();
  states_.remove(project_id);
  dropping_.erase(dropping_.find(project_id));
  fixes_to_go_on_.erase(project_id);
  lock.unlock();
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

std::optional<ProjectState::Review> Orchestrator::milestone_review(const std::string& project_id) const {
  const auto state = states_.find(project_id);
  return state ? state->milestone_review() : std::nullopt;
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
