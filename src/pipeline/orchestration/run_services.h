#pragma once

#include "agent/runner/runtime.h"
#include "core/projects/error_store.h"
#include "pipeline/orchestration/event_bus.h"
#include "pipeline/verification/contracts/contracts.h"
#include "pipeline/verification/evaluation/evaluator.h"
#include "pipeline/verification/stage_gate.h"
#include "runtime/containers/container_runtime.h"

namespace quorvin::pipeline {

struct RunTiming {
  Duration review_limit = 1h;
  Duration readiness_poll = 2s;
  Duration skill_limit = 300s;
};

/// What the runs of all projects work with.
struct RunServices {
  const core::Config& config;
  EventBus& bus;
  core::ErrorStore& errors;
  const agent::AgentRuntime& agents;
  runtime::ContainerRuntime& containers;
  IndependentEvaluator independent_evaluator;
  StageGate stage_gate = StageGate();
  ContractRegistry contract_registry;
  RunTiming timing;
};

}  // namespace quorvin::pipeline
