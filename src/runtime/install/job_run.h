#pragma once

#include "agent/tasks/task_registry.h"
#include "os/process.h"
#include "runtime/install/job.h"
#include "runtime/install/plans.h"
#include "runtime/toolchain/toolbox.h"

namespace quorvin::runtime {

/// A job's work, from its first event to its line in the install log.
class JobRun {
 public:
  JobRun(InstallJob& job, const agent::Task& task, os::Platform platform)
      : job_(job), task_(task), platform_(platform) {}

  void run_single(const InstallPlan& plan, const os::Command& command) const;
  /// Stops at the first failure.
  void run_batch(const InstallPlans& phases) const;

 private:
  const std::string& job_id() const { return task_.key().owner; }

  InstallOutcome run_phase(const InstallPlans& phases, std::size_t index) const;
  InstallOutcome run_command(const InstallPlan& plan, const os::Command& command) const;
  InstallOutcome follow(os::Process& installer, std::chrono::seconds timeout) const;
  void finish(InstallOutcome outcome) const;
  Json recheck() const;

  void announce(const Json& details) const;
  void emit(std::string_view type, const Json& data) const;
  void emit_line(std::string_view line) const;

  InstallJob& job_;
  const agent::Task& task_;
  const os::Platform platform_;
};

/// None when the plan's program is not found.
std::optional<os::Command> install_command(const InstallPlan& plan, const Toolbox& tools);

}  // namespace quorvin::runtime
