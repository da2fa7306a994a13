#pragma once

#include "agent/runner/runner.h"
#include "quality/acceptance/error_reports.h"

namespace quorvin::quality {

/// What a job that was stopped fails with.
inline constexpr const char* JOB_CANCELLED = "任务已被用户取消";

/// The coding CLI in the service of acceptance testing. Each job is one run on the calling thread, and tells of its
/// course in events. It throws when it fails or is stopped, and has then recorded nothing that the CLI said.
class UATAgentRunner : private agent::CLIAgentRunner {
 public:
  UATAgentRunner(const agent::AgentRuntime& runtime, const Path& project_dir, agent::EventCallback on_event,
                 std::stop_token stop);

  /// Replaces the plan, with all its results, and returns the new one. An empty domain stands for all milestones.
  Json generate_acceptance_plan(std::string_view milestone_domain = "");
  /// Changes no code. Returns {success, error_id, analysis}.
  Json analyze_error(const std::string& error_id);
  /// Returns {success, error_id, fix_description}.
  Json analyze_and_fix_error(const std::string& error_id);

 private:
  Json write_plan(std::string_view milestone_domain);
  Json parse_plan_json(const std::string& answer) const;
  Json find_root_cause(const ErrorReport& report);
  std::string fix(const std::string& error_id);

  std::string ask(const agent::Prompt& prompt);
  void fail_if_stopped() const;
  void report_progress(double progress, std::string_view message) const;
  void report_done(std::string_view action, const Json& outcome) const;
  void report_failure(std::string_view action, const std::exception& error) const;
  void note_failure(const std::string& error_id, ErrorStatus status, const std::string& remark) const;

  const std::stop_token stop_;
};

}  // namespace quorvin::quality
