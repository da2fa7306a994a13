#include "runtime/install/job.h"

#include "os/wait.h"

namespace quorvin::runtime {

std::optional<std::int64_t> JobSnapshot::duration_ms() const {
  if (!finished_at) return std::nullopt;
  return (*finished_at - started_at) / 1ms;
}

void to_json(Json& json, const JobSnapshot& job) {
  json = {{"job_id", job.job_id},
          {"dep_id", job.dep_id},
          {"label", job.label},
          {"command", job.command},
          {"status", to_string(job.status)},
          {"started_at", time::utc_millis(job.started_at)},
          {"finished_at", job.finished_at ? Json(time::utc_millis(*job.finished_at)) : Json()},
          {"exit_code", job.exit_code},
          {"error", job.error},
          {"duration_ms", job.duration_ms()}};
}

JobSnapshot InstallJob::snapshot() const {
  const std::lock_guard lock(mutex_);
  return state_;
}

bool InstallJob::note_cancel() {
  const std::lock_guard lock(mutex_);
  if (!state_.is_running()) return false;
  cancelled_by_user_ = true;
  return true;
}

bool InstallJob::is_cancelled_by_user() const {
  const std::lock_guard lock(mutex_);
  return cancelled_by_user_;
}

JobSnapshot InstallJob::finish(InstallOutcome outcome, bool stopped) {
  using enum agent::TaskState;
  const std::lock_guard lock(mutex_);
  state_.status = stopped || cancelled_by_user_ ? cancelled : outcome.exit_code == 0 ? completed : failed;
  state_.finished_at = time::now();
  state_.exit_code = outcome.exit_code;
  state_.error = std::move(outcome.error);
  return state_;
}

}  // namespace quorvin::runtime
