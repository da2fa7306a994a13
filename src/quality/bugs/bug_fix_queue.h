#pragma once

#include <map>
#include <mutex>

#include "core/projects/registry.h"
#include "pipeline/orchestration/orchestrator.h"
#include "pipeline/stores/bug_reports.h"

namespace quorvin::quality {

/// Throws NotFound.
pipeline::BugReport require_bug_report(const Path& project_dir, std::string_view bug_id);

/// Deletes a report that is neither in the queue nor fixed; its tasks stay. Throws NotFound or Refused.
void discard_bug_report(const Path& project_dir, std::string_view bug_id);

struct QueuedFix {
  std::string status;
  std::optional<pipeline::FeatureId> task_id;  ///< None when it was in the queue already.
};

/// Puts analysed bug reports into the queue that the pipeline's bug-fix runs work off, and takes them out again. Each
/// change is a bug_update event. Safe to use from any thread.
class BugFixQueue {
 public:
  BugFixQueue(pipeline::Orchestrator& orchestrator, agent::CLITaskManager& tasks, pipeline::EventBus& bus)
      : orchestrator_(orchestrator), tasks_(tasks), bus_(bus) {}

  /// Queues the report, and starts a run unless there is one. Throws NotFound or Refused.
  QueuedFix trigger_fix(const core::Project& project, const std::string& bug_id);
  /// The same for one that has just been analysed, but development makes way for the run. What fails after the report
  /// is queued is only logged.
  void fix_at_once(const core::Project& project, const std::string& bug_id);

  /// Takes back one that still waits, along with its task. Throws NotFound or Refused.
  void cancel_fix(const core::Project& project, const std::string& bug_id);
  /// Ends the run, and cancels every report that it would have fixed.
  void stop_fixes(const core::Project& project);

 private:
  /// Held from asking whether the project has a run to starting or ending one: of two reports that were both made
  /// "fixing", a run would take only one.
  [[nodiscard]] std::unique_lock<std::mutex> take_turn(const core::Project& project);

  bool has_run(const core::Project& project) const;
  void stop_development(const core::Project& project);
  void start_run(const core::Project& project, const std::string& bug_id);
  void cancel_all(const core::Project& project, pipeline::BugStatus status);
  void announce(const core::Project& project, const std::string& bug_id, pipeline::BugStatus status,
                const std::optional<std::string>& title);

  pipeline::Orchestrator& orchestrator_;
  agent::CLITaskManager& tasks_;
  pipeline::EventBus& bus_;

  std::mutex mutex_;
  std::map<std::string, std::mutex> turns_;  ///< By project id; none is ever removed.
};

}  // namespace quorvin::quality
