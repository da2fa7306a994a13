#pragma once

#include <set>

#include "agent/tasks/task_registry.h"
#include "pipeline/orchestration/checks/initialization.h"

namespace quorvin::pipeline {

inline constexpr int DEFAULT_MAX_PARALLEL = 3;
/// Why the bug hand-off stops a project's development before a fix.
inline constexpr std::string_view BUG_FIX_REASON = "bug_fix";

/// Starts and steers the development of all projects. Safe to use from any thread.
///
/// A start returns as soon as its task is registered, and throws nothing: what goes wrong later is an event. While the
/// project's "dev" task runs, a further start changes nothing as long as that run goes on, or as long as a milestone's
/// review holds it. A run that a pause holds in its CLIs goes on in them, as with a resume in place. One that is on its
/// way out, paused or stopped with no CLI to go on in, is followed by the start once it has ended: the latest such
/// start wins, and a resume in place, a pause or a stop drops it. While a restart or a deletion drops the run state, a
/// start begins nothing.
class Orchestrator {
 public:
  Orchestrator(ProjectStates& states, agent::CLITaskManager& tasks, RunServices services)
      : states_(states), tasks_(tasks), services_(std::move(services)) {}

  /// One agent, with the initializer first when there is no feature list, and a gate after each feature.
  void start_project(const std::string& project_id, const Path& project_dir, const ProjectBrief& brief);
  void start_project_parallel(const std::string& project_id, const Path& project_dir, const ProjectBrief& brief,
                              int max_parallel = DEFAULT_MAX_PARALLEL);
  /// One agent, without the initializer and without those gates.
  void resume_coding(const std::string& project_id, const Path& project_dir);
  /// Works on the newest report that is "fixing", and then on each queued one, as the task "dev-bug-fix".
  void resume_bug_fix(const std::string& project_id, const Path& project_dir);

  /// The coding sessions hold their CLIs until the run is resumed in place or stopped. Pause, resume and stop reach the
  /// development run, and a bug-fix run only while no development run goes on. A pause also drops a start, or a fix's
  /// going on, that waits for the run to end.
  void pause_project(const std::string& project_id);
  /// False unless the run is paused and still holds a CLI, while no milestone's review holds it, or is a bug fix alone
  /// that its pause is ending: that one begins again once it has ended.
  bool resume_in_place(const std::string& project_id);
  /// Cancels the tasks "dev" and "testing", and waits up to 5 s for each; also "dev-bug-fix" where that runs alone,
  /// unless the stop makes way for a fix (BUG_FIX_REASON).
  void force_stop(const std::string& project_id, std::string_view reason = "manual");
  /// For a restart or a deletion: ends whatever run there is, waits until it has let go of its features, and forgets
  /// the run state.
  void drop_run_state(const std::string& project_id, const std::stop_token& stop);

  /// Records the user's acceptance, on disk and in the run state.
  void confirm_milestone(const std::string& project_id, const Path& project_dir, const std::string& domain);
  /// Ends a review pause.
  void resume_after_milestone(const std::string& project_id);
  /// The milestone whose review holds the development run, if one does.
  std::optional<ProjectState::Review> milestone_review(const std::string& project_id) const;

  /// {project_id, status, current_session, total_sessions, total_tokens} and the progress; none without a run state.
  std::optional<Json> get_project_state(const std::string& project_id) const;
  /// The last entries of agent.log, the oldest first; empty without a run state.
  Json get_recent_logs(const std::string& project_id, std::int64_t lines = 500) const;

  /// Whether the project's "dev" task runs, be it paused or ending.
  bool is_developing(const std::string& project_id) const;

 private:
  using Loop = std::function<void(const Run&)>;

  /// A start that came while the development run was on its way out, for when that run has ended.
  struct WaitingStart {
    ProjectStatePtr ending;  ///< That run's state.
    std::uint64_t since;     ///< Its status count then: should the run go on after all, the start has come to it.
    Path project_dir;
    Loop loop;
  };

  void start_dev_task(const std::string& project_id, const Path& project_dir, Loop loop);
  /// With mutex_ held, and the "dev" task free.
  void begin_dev_task(const std::string& project_id, const Path& project_dir, Loop loop);
  /// Once the run's loop has returned: frees its slot, and begins the start that waits for it, if any.
  void hand_over(const agent::Task& task, const ProjectStatePtr& ended);
  /// With mutex_ held.
  void begin_bug_fix(const std::string& project_id, const Path& project_dir);
  /// The same as hand_over(), for a fix that a resume has asked to go on. False when none has; the slot is free then.
  bool go_on_with_fix(const agent::Task& task, const Run& ended);
  void advance_bug_queue(const Run& ended);
  /// With mutex_ held: resumes the lane where it is paused, holds a CLI, and no milestone's review holds it. The user's
  /// latest word is that it go on, so what waited for its end is dropped.
  bool resume_held(const std::string& project_id, RunLane& lane);
  void announce_resumed(const std::string& project_id);

  ProjectStates& states_;
  agent::CLITaskManager& tasks_;
  const RunServices services_;

  std::mutex mutex_;  ///< Makes a run state and its task come, and be stopped, as one.
  std::map<std::string, WaitingStart> waiting_starts_;
  /// Projects whose bug fix, running alone, a resume has asked to go on while its pause was ending it.
  std::set<std::string> fixes_to_go_on_;
  /// Projects whose run state is being dropped: a start meanwhile is the dropping one's to make.
  std::multiset<std::string> dropping_;
};

}  // namespace quorvin::pipeline
