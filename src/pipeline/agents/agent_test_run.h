#pragma once

#include "pipeline/agents/bash_log.h"
#include "pipeline/stores/features/feature.h"
#include "pipeline/stores/test_runs/test_run.h"

namespace quorvin::pipeline {

/// One run of the CLI on a feature.
struct Attempt {
  int number = 0;  ///< From 1.
  std::string text;
  std::vector<BashRecord> commands;
  bool passed = false;  ///< Whether the CLI marked the feature complete.
};

/// The record for the test history of a session that worked on a test feature, from the last test command of its last
/// attempt.
TestRun build_agent_test_run(const Feature& feature, const Attempt& attempt);

}  // namespace quorvin::pipeline
