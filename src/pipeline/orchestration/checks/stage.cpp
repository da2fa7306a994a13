#include "pipeline/orchestration/checks/stage.h"

#include "base/json_merge.h"

namespace quorvin::pipeline {

Stage::Stage(const Run& run, std::string_view name, const Json& subject)
    : run_(run), head_(json::merged({{"stage", name}}, subject)) {}

void Stage::emit(std::string_view type, const Json& more) const {
  run_.emit(type, json::merged(head_, more));
}

void Stage::emit_failure(const GateResult& gate) const {
  emit("validation_failed", {{"issues", gate.all_issues()}, {"checks", gate.checks}});
}

void Stage::emit_verdict(const EvaluationResult& evaluation) const {
  if (evaluation.passed) {
    emit("evaluation_passed", {{"score", evaluation.score}, {"suggestions", evaluation.suggestions}});
  } else {
    emit("evaluation_warning", {{"score", evaluation.score},
                                {"issues", evaluation.issues},
                                {"suggestions", evaluation.suggestions},
                                {"details", evaluation.details}});
  }
}

}  // namespace quorvin::pipeline
