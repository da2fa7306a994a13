#pragma once

#include <stop_token>
#include <vector>

#include "core/pricing/pricing.h"
#include "core/settings/config.h"
#include "os/wait.h"

namespace quorvin::agent {

/// What all runners share. Every CLI child ends when `shutdown` is stopped, whoever started it.
struct AgentRuntime {
  const core::Config& config;
  core::Pricing& pricing;
  std::stop_token shutdown;

  /// The wait before each retry of a failed run.
  std::vector<std::chrono::seconds> retry_delays = {2s, 4s, 8s, 16s, 32s};
};

}  // namespace quorvin::agent
