#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace quorvin::pipeline {

/// A run of one of the coding CLI's skills that would raise a score.
struct FixAction {
  std::string skill;
  std::string reason;
  int priority = 1;  ///< The lowest comes first.
  Json params;
};

struct EvaluationResult {
  double points() const { return json::as_number(score).value_or(-1); }

  bool passed = true;
  Json score;  ///< A number from 0 to 100, as the model wrote it; -1 when there was no readable answer.
  std::vector<std::string> issues;
  std::vector<std::string> suggestions;
  Json details = Json::object();       ///< The model's sub-scores, or why the evaluation was skipped.
  std::vector<FixAction> fix_actions;  ///< By priority. Only a score below 70 has any.
};

}  // namespace quorvin::pipeline
