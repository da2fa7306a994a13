#pragma once

#include "agent/tasks/task_registry.h"
#include "pipeline/agents/coder.h"
#include "pipeline/orchestration/run_services.h"

namespace quorvin::pipeline {

/// Unwinds a run whose task was cancelled. It is no std::exception, so that the steps which outlive their own failures
/// let it through.
struct Cancelled {};

/// One development run as its steps see it: its state, its services and its task. Parallel agents share it.
class Run {
 public:
  /// Whether a development run of the project is going on, in which case it alone speaks of the project's status.
  using DevelopmentRunning = std::function<bool()>;

  /// The development run itself, which obeys the state's own lane.
  Run(const RunServices& services, ProjectStatePtr state, const agent::Task& task)
      : services_(services), state_(std::move(state)), task_(task), stop_(task.stop()), lane_(*state_) {}
  /// A run beside the development run, on a lane of its own.
  Run(const RunServices& services, ProjectStatePtr state, const agent::Task& task, RunLane& lane,
      DevelopmentRunning development_running)
      : services_(services),
        state_(std::move(state)),
        task_(task),
        stop_(task.stop()),
        lane_(lane),
        development_running_(std::move(development_running)) {}

  const RunServices& services() const { return services_; }
  ProjectState& state() const { return *state_; }
  /// The status that this run and its agents go by.
  RunLane& lane() const { return lane_; }
  /// False for a run beside a development run that is going on: the project's status, its pause reason and its replay
  /// cache are then the development run's.
  bool speaks_for_project() const { return !development_running_ || !development_running_(); }
  const std::string& project_id() const { return state_->project_id(); }
  const Path& project_dir() const { return state_->project_dir(); }
  // Both remember what this run completes in them, and restore it where a CLI's stale copy undid it.
  FeatureList feature_list() const { return FeatureList::features_of(project_dir(), completed_features_); }
  FeatureList bug_tasks() const { return FeatureList::bug_tasks_of(project_dir(), completed_tasks_); }
  /// Writes back whatever of that has been undone since the last write. Only logs what fails.
  void restore_completions() const;

  const std::stop_token& stop() const { return stop_; }
  void throw_if_cancelled() const;
  /// For the result of whatever was given stop(): once that has cut it short, it says nothing about the project.
  template <class Result>
  Result unless_cancelled(Result result) const {
    throw_if_cancelled();
    return result;
  }

  void emit(std::string_view type, Json data) const;
  agent::EventCallback on_event() const;

  /// False, and nothing changes, when the run has been stopped: that is final.
  bool set_status(RunStatus status) const;
  /// The same with a "status" event, where the run speaks for the project.
  void announce(RunStatus status) const;
  void announce_current_status() const;

  /// A failure that the run outlives, for whoever looks at its task.
  void note_error(const std::string& message) const { task_.note_error(message); }
  /// Records the error for the project, and emits it with these further members.
  void report_api_error(const agent::CLIAPIError& error, const Json& more = {}) const;

  /// With the provider instance that the project has at this moment.
  AgentContext agent_context() const;
  /// Has the coder mend what a gate found, and counts its tokens.
  void run_fix_session(const std::string& prompt) const;

 private:
  const RunServices& services_;
  const ProjectStatePtr state_;
  const agent::Task task_;
  const std::stop_token stop_;
  RunLane& lane_;
  const DevelopmentRunning development_running_;
  const std::shared_ptr<Completions> completed_features_ = std::make_shared<Completions>();
  const std::shared_ptr<Completions> completed_tasks_ = std::make_shared<Completions>();
};

}  // namespace quorvin::pipeline
