#pragma once

#include <map>
#include <memory>
#include <stdexcept>

#include "agent/tasks/task_registry.h"
#include "runtime/install/job.h"
#include "runtime/install/plans.h"

namespace quorvin::runtime {

class JobRun;

struct UnknownInstallPlanError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PrerequisiteMissingError : std::runtime_error {
  explicit PrerequisiteMissingError(std::vector<std::string> ids);

  std::vector<std::string> missing;
};

struct InstallAlreadyRunningError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct InstallerNotFoundError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct NothingToInstallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct InstallOptions {
  os::Platform platform = os::PLATFORM;
  InstallPlans plans = install_plans(platform);
};

struct BatchSnapshot {
  JobSnapshot job;
  std::vector<std::string> phases;
  std::vector<std::string> phase_labels;
};

/// Installs what the toolchain check misses. Each job is work of the task registry, which streams its events; its
/// record stays as long as the server runs. Safe to use from any thread. A `stop` is for the check that a call begins
/// with.
class InstallService {
 public:
  explicit InstallService(agent::CLITaskManager& tasks, InstallOptions options = {})
      : tasks_(tasks), options_(std::move(options)) {}

  static agent::TaskKey task_key(const std::string& job_id) { return {job_id, agent::INSTALL_TASK}; }

  /// Each plan, with the state of its prerequisites.
  Json list_plans(const std::stop_token& stop) const;

  /// Also of what is ok already. Throws the errors above, but for the last.
  JobSnapshot start_install(const std::string& dep_id, const std::stop_token& stop);
  /// The one-click setup. Throws NothingToInstallError or InstallAlreadyRunningError.
  BatchSnapshot start_batch_install(const std::stop_token& stop);

  std::optional<JobSnapshot> get_job(const std::string& job_id) const;
  /// False unless the job runs.
  bool cancel_install(const std::string& job_id);

 private:
  RuntimeCheckReport check(const std::stop_token& stop) const;
  std::shared_ptr<InstallJob> find_job(const std::string& job_id) const;

  // Under the mutex.
  bool is_installing(std::string_view dep_id) const;
  void launch(const JobSnapshot& snapshot, std::function<void(const JobRun&)> work);

  agent::CLITaskManager& tasks_;
  const InstallOptions options_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<InstallJob>> jobs_;
};

}  // namespace quorvin::runtime
