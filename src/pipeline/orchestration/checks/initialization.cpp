#include "pipeline/orchestration/checks/initialization.h"

#include "pipeline/agents/initializer.h"
#include "pipeline/orchestration/checks/stage.h"
#include "pipeline/stores/dev_data.h"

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

/// False, with the status announced, when the run has been paused or stopped meanwhile.
bool goes_on(const Run& run) {
  if (!run.lane().should_stop()) return true;
  run.announce_current_status();
  return false;
}

/// The gate and the contracts on what an initializer wrote, which cost `tokens_used`.
bool accept_initialization(const Run& run, std::int64_t tokens_used) {
  const Stage stage(run, "after_initializer");
  const bool passed = passes_gate(run, stage) && passes_contracts(run);
  // Once judged, the files are the project's, as after any initializer: having failed one run, they fail no other.
  set_initialization_unchecked(run.project_dir(), false);
  if (!passed) {
    run.announce(RunStatus::failed);
    return false;
  }
  stage.emit("validation_passed");
  run.emit("init_complete", {{"tokens_used", tokens_used}});
  return goes_on(run);
}

/// The initializer, and again each time that a pause which cut it short has been lifted meanwhile: a resume that comes
/// while the pause is ending the CLI still finds the CLI, and so has this run go on. Returns the tokens of all.
std::int64_t run_initializer_to_its_end(const Run& run, const ProjectBrief& brief) {
  const ProjectMode mode = brief.mode == "create" ? ProjectMode::create : ProjectMode::import;
  std::int64_t tokens_used = 0;
  while (true) {
    const InitializerResult result =
        run.unless_cancelled(run_initializer(run.agent_context(), brief.user_prompt, mode));
    run.state().total_tokens += result.tokens_used;
    tokens_used += result.tokens_used;
    if (!result.cut_short || !run.lane().change_status({RunStatus::running}, RunStatus::initializing)) {
      return tokens_used;
    }
    run.announce_current_status();
  }
}

}  // namespace

bool initialize_if_new(const Run& run, const ProjectBrief& brief) {
  if (run.feature_list().exists()) return check_unchecked_initialization(run);

  run.announce(RunStatus::initializing);
  set_initialization_unchecked(run.project_dir(), true);
  const std::int64_t tokens_used = run_initializer_to_its_end(run, brief);
  run.state().current_session = 1;

  // What an initializer that was cut short has left is no plan to judge: the next start takes it up.
  return goes_on(run) && accept_initialization(run, tokens_used);
}

bool check_unchecked_initialization(const Run& run) {
  if (!is_initialization_unchecked(run.project_dir())) return true;
  run.announce(RunStatus::initializing);
  return accept_initialization(run, 0);
}

}  // namespace quorvin::pipeline
