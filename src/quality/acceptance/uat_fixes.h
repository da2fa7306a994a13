#pragma once

#include "agent/tasks/task_registry.h"
#include "core/background.h"
#include "core/projects/registry.h"
#include "quality/acceptance/error_reports.h"
#include "quality/fix_order.h"

namespace quorvin::quality {

struct CreateFixTaskRequest {
  bool deferred = false;  ///< The wish is then only noted on the report.
  std::optional<std::string> scheduled_at;
};

struct FixTaskReceipt {
  std::string message;  ///< For the user.
  bool dev_running = false;
};

/// Hands analysed acceptance errors to the development pipeline, without starting a run. Safe to use from any thread.
class UatFixes {
 public:
  UatFixes(const agent::CLITaskManager& tasks, AddRequirement add_requirement)
      : tasks_(tasks), add_requirement_(std::move(add_requirement)) {}

  /// The error becomes new features, in the background; or one bug task, when that fails or development is running.
  /// Throws NotFound or Refused.
  FixTaskReceipt create_fix_task(const core::Project& project, const std::string& error_id,
                                 const CreateFixTaskRequest& request);

 private:
  void add_as_requirement(const core::Project& project, const ErrorReport& report, const std::stop_token& stop) const;

  const agent::CLITaskManager& tasks_;
  const AddRequirement add_requirement_;

  core::BackgroundTasks background_;
};

}  // namespace quorvin::quality
