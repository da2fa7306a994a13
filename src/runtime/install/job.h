#pragma once

#include <mutex>

#include "agent/tasks/task_slot.h"
#include "base/time.h"
#include "core/logging/logger.h"

namespace quorvin::runtime {

inline constexpr core::Logger install_logger("backend.services.install_service");

/// How a command, or a whole job, has ended.
struct InstallOutcome {
  int exit_code = 0;
  std::string error;
};

/// A job at one moment.
struct JobSnapshot {
  bool is_running() const { return status == agent::TaskState::running; }
  std::optional<std::int64_t> duration_ms() const;

  std::string job_id;
  std::string dep_id;
  std::string label;
  std::string command;
  agent::TaskState status = agent::TaskState::running;  ///< Then completed, failed or cancelled.
  TimePoint started_at = time::now();
  std::optional<TimePoint> finished_at;
  std::optional<int> exit_code;
  std::string error;
};

void to_json(Json& json, const JobSnapshot& job);

/// The record that a job's thread and the requests about it share.
class InstallJob {
 public:
  explicit InstallJob(JobSnapshot state) : state_(std::move(state)) {}

  JobSnapshot snapshot() const;

  /// Notes that the user wants it cancelled; false when it has ended.
  bool note_cancel();
  bool is_cancelled_by_user() const;

  JobSnapshot finish(InstallOutcome outcome, bool stopped);

 private:
  mutable std::mutex mutex_;
  JobSnapshot state_;
  bool cancelled_by_user_ = false;
};

}  // namespace quorvin::runtime
