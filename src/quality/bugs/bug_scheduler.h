#pragma once

#include <set>

#include "agent/tasks/task_registry.h"
#include "base/time.h"
#include "core/background.h"
#include "core/projects/registry.h"
#include "pipeline/orchestration/event_bus.h"
#include "pipeline/stores/bug_reports.h"
#include "quality/fix_order.h"

namespace quorvin::quality {

/// Hands each queued report in deferred mode to the pipeline once its time has come. It starts no run: the report then
/// waits as "fixing" for the next one.
class BugScheduler {
 public:
  struct Timing {
    Duration interval;
    std::function<TimePoint()> clock;
  };

  BugScheduler(const core::ProjectRegistry& registry, const agent::CLITaskManager& tasks, pipeline::EventBus& bus,
               AddRequirement add_requirement, Timing timing = {60s, time::now})
      : registry_(registry),
        tasks_(tasks),
        bus_(bus),
        add_requirement_(std::move(add_requirement)),
        timing_(std::move(timing)) {}

  /// The first pass comes one interval later.
  void start_scheduler();

 private:
  void run_scheduler(const std::stop_token& stop);
  void check_all_projects();
  void check_project(const core::Project& project, TimePoint now);
  /// In the background, unless it is under way already.
  void start_trigger(const core::Project& project, const std::string& bug_id);
  void trigger_deferred_fix(const core::Project& project, const std::string& bug_id, const std::stop_token& stop) const;

  const core::ProjectRegistry& registry_;
  const agent::CLITaskManager& tasks_;
  pipeline::EventBus& bus_;
  const AddRequirement add_requirement_;
  const Timing timing_;

  std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> under_way_;  ///< Each a project's id and a report's.

  core::BackgroundTasks background_;
};

}  // namespace quorvin::quality
