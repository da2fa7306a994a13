#pragma once

#include "agent/runner/runtime.h"
#include "core/background.h"
#include "core/usage/usage_db.h"
#include "quality/bugs/bug_fix_queue.h"

namespace quorvin::quality {

/// Takes bug reports, and has the coding CLI find the cause of each. Safe to use from any thread.
class BugAnalyzer {
 public:
  BugAnalyzer(const agent::AgentRuntime& agents, core::UsageDb& usage, pipeline::EventBus& bus, BugFixQueue& queue)
      : agents_(agents), usage_(usage), bus_(bus), queue_(queue) {}

  /// Returns the report as stored. Its analysis follows in the background, and in immediate mode then its fix. Throws
  /// Refused.
  pipeline::BugReport report_bug(const core::Project& project, const pipeline::NewBugReport& bug);

 private:
  void analyze_bug(const core::Project& project, const pipeline::BugReport& report, const std::stop_token& stop) const;
  Json find_root_cause(const core::Project& project, const pipeline::BugReport& report,
                       const std::stop_token& stop) const;
  /// Stores and announces the status and these members. False when the report has been deleted.
  bool advance(const core::Project& project, const pipeline::BugReport& report, pipeline::BugStatus status,
               const Json& members = Json::object()) const;

  const agent::AgentRuntime& agents_;
  core::UsageDb& usage_;
  pipeline::EventBus& bus_;
  BugFixQueue& queue_;

  core::BackgroundTasks analyses_;
};

}  // namespace quorvin::quality
