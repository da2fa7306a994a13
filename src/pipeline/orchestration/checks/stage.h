#pragma once

#include "pipeline/orchestration/run.h"

namespace quorvin::pipeline {

/// Emits the events of one check, each beginning with the stage and with what is being checked.
class Stage {
 public:
  Stage(const Run& run, std::string_view name, const Json& subject = {});

  void emit(std::string_view type, const Json& more = {}) const;
  void emit_failure(const GateResult& gate) const;
  void emit_verdict(const EvaluationResult& evaluation) const;

 private:
  const Run& run_;
  const Json head_;
};

}  // namespace quorvin::pipeline
