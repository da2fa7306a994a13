#pragma once

#include "pipeline/agents/agent_context.h"
#include "pipeline/stores/features/feature_list.h"

namespace quorvin::pipeline {

struct CoderOptions {
  std::string agent_id = "agent_0";
  bool parallel = false;
  /// The active milestone, or the one that a parallel agent has claimed.
  std::optional<std::string> milestone_domain;
  std::set<std::string> passed_domains;  ///< Only a parallel agent with a milestone looks at them.
};

struct CoderResult {
  bool success = true;  ///< False only when the list's file doesn't exist.
  std::int64_t tokens_used = 0;
  double cost_usd = 0;
  std::vector<FeatureId> features_completed;  ///< One at most.
  std::string summary;                        ///< What the CLI said last, or why it didn't run.
  std::optional<FeatureId> attempted_feature_id;
  std::optional<agent::UnexpectedEnd> cli_end;  ///< Of a CLI that ended before its work, without being told to.
};

/// One coding session: locks the next feature or bug task of `list`, has the CLI implement it, and records the outcome.
/// Emits `feature_locked` and `feature_unlocked` around its runners' events. A stop is no error. Several sessions may
/// work on one list at once.
CoderResult run_coder(const AgentContext& context, const FeatureList& list, const CoderOptions& options = {});

struct FixResult {
  std::int64_t tokens_used = 0;
  double cost_usd = 0;
};

/// One run of the coder on `message`, outside any list. A pause ends it.
FixResult run_fix_session(const AgentContext& context, const std::string& message,
                          const std::string& agent_type = "coder");

}  // namespace quorvin::pipeline
