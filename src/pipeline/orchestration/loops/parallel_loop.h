#pragma once

#include "pipeline/orchestration/checks/initialization.h"
#include "pipeline/orchestration/loops/session_loop.h"

namespace quorvin::pipeline {

/// Several agents on the feature list, each preferring the milestone that it has claimed. A session is one pass: they
/// all start together, and it ends when the last has returned.
class ParallelLoop final : public SessionLoop {
 public:
  ParallelLoop(const Run& run, const ProjectBrief& brief, int max_parallel)
      : SessionLoop(run, {.parallel = true, .announces_interruption = true}),
        brief_(brief),
        max_parallel_(max_parallel) {}

 private:
  bool prepare() override;
  CoderResult code() override;
  bool check_consecutive_failure(const CoderResult& result) override;

  /// On a thread of its own. What its session completed counts, whatever ends the acceptance that follows it. An agent
  /// that fails is reported, and the others go on.
  CoderResult run_parallel_agent(const std::string& agent_id) const;
  CoderResult run_session_of(const std::string& agent_id) const;
  void claim_next_milestone(const std::string& agent_id) const;

  const ProjectBrief& brief_;
  const int max_parallel_;
};

}  // namespace quorvin::pipeline
