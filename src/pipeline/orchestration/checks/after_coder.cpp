#include "pipeline/orchestration/checks/after_coder.h"

#include "core/logging/logger.h"
#include "pipeline/orchestration/checks/fix_actions.h"
#include "pipeline/orchestration/checks/fix_prompts.h"
#include "pipeline/orchestration/checks/stage.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestration.engine");

constexpr int MAX_FIX_ATTEMPTS = 3;

void enforce_gate(const Run& run, const Stage& stage, const Feature& feature) {
  const auto verify = [&] {
    return run.unless_cancelled(run.services().stage_gate.verify_after_coder(run.project_dir(), feature, run.stop()));
  };
  GateResult gate = verify();
  if (gate.passed()) return;

  for (int attempt = 1; attempt <= MAX_FIX_ATTEMPTS; ++attempt) {
    stage.emit("validation_fix_start",
               {{"issues", gate.all_issues()}, {"attempt", attempt}, {"max_attempts", MAX_FIX_ATTEMPTS}});
    try {
      run.run_fix_session(feature_fix_prompt(gate, attempt, MAX_FIX_ATTEMPTS, run.project_dir()));
    } catch (const std::exception& error) {
      logger.warning("Feature #{} 第 {} 次修复失败: {}", feature.id(), attempt, error.what());
      stage.emit("validation_fix_failed", {{"error", error.what()}, {"attempt", attempt}});
      continue;
    }
    gate = verify();
    if (gate.passed()) return stage.emit("validation_fix_passed", {{"attempt", attempt}});
    stage.emit("validation_fix_incomplete",
               {{"remaining_issues", gate.all_issues()}, {"attempt", attempt}, {"max_attempts", MAX_FIX_ATTEMPTS}});
  }
  stage.emit("validation_warning",
             {{"issues", gate.all_issues()},
              {"checks", gate.checks},
              {"message", fmt::format("验证修复 {} 次后仍未通过，已降级为警告", MAX_FIX_ATTEMPTS)}});
}

void evaluate_and_improve(const Run& run, const Stage& stage, const Feature& feature) {
  const auto evaluate = [&] {
    return run.unless_cancelled(run.services().independent_evaluator.evaluate_feature(run.project_dir(), feature,
                                                                                      run.project_id(), run.stop()));
  };
  stage.emit("evaluation_start");
  const EvaluationResult before = evaluate();
  stage.emit_verdict(before);
  if (before.passed || before.fix_actions.empty()) return;

  execute_fix_actions(run, before.fix_actions);
  const EvaluationResult after = evaluate();
  stage.emit(
      "evaluation_after_fix",
      {{"score_before", before.score}, {"score_after", after.score}, {"improved", after.points() > before.points()}});
}

}  // namespace

void check_after_coder(const Run& run, FeatureId completed) {
  try {
    const auto feature = run.feature_list().find(completed);
    if (!feature) return;
    const Stage stage(run, "after_coder", {{"feature_id", completed}});
    enforce_gate(run, stage, *feature);
    if (feature->priority() == "P0") evaluate_and_improve(run, stage, *feature);
  } catch (const std::exception& error) {
    logger.warning("Coder 验证失败: {}", error.what());
  }
}

}  // namespace quorvin::pipeline
