#include "pipeline/orchestration/checks/initialization.h"

#include "pipeline/agents/initializer.h"
#include "pipeline/orchestration/checks/stage.h"

namespace quorvin::pipeline {
namespace {

bool passes_gate(const Run& run, const Stage& stage) {
  stage.emit("validation_start");
  const GateResult gate =
      run.unless_cancelled(run.services().stage_gate.verify_after_initializer(run.project_dir(), run.stop()));
  if (!gate.passed()) stage.emit_failure(gate);
  return gate.passed();
}

bool passes_contracts(const Run& run) {
  const auto results = run.services().contract_registry.validate_after_skill(run.project_dir(), "initializer");
  for (const auto& [file, result] : results) {
    if (result.passed()) continue;
    Stage(run, "contract_validation")
        .emit("validation_failed", {{"file", file}, {"errors", result.errors()}, {"warnings", result.warnings()}});
    return false;
  }
  return true;
}

}  // namespace

bool initialize_if_new(const Run& run, const ProjectBrief& brief) {
  if (run.feature_list().exists()) return true;

  run.announce(RunStatus::initializing);
  const ProjectMode mode = brief.mode == "create" ? ProjectMode::create : ProjectMode::import;
  const InitializerResult result = run.unless_cancelled(run_initializer(run.agent_context(), brief.user_prompt, mode));
  run.state().total_tokens += result.tokens_used;
  run.state().current_session = 1;

  const Stage stage(run, "after_initializer");
  if (!passes_gate(run, stage) || !passes_contracts(run)) {
    run.announce(RunStatus::failed);
    return false;
  }
  stage.emit("validation_passed");
  run.emit("init_complete", {{"tokens_used", result.tokens_used}});

  if (!run.state().should_stop()) return true;
  run.announce_current_status();
  return false;
}

}  // namespace quorvin::pipeline
