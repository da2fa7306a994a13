#pragma once

#include "pipeline/planning/model/plan_prompt.h"
#include "pipeline/planning/model/plan_tools.h"

namespace quorvin::pipeline {

/// The provider instance is missing, or has no key. The text is for the user.
struct ProviderProblem : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// A conversation over the model API, in which the model fills the plan by calling tools.
class ToolLoop {
 public:
  /// Throws ProviderProblem.
  ToolLoop(const PlanningJob& job, PlanTools::Mode mode);

  /// Until the model has done or its turns are used up. Throws PlanningCancelled and core::ModelApiError.
  CostInfo run(const PlanPrompt& prompt);

  PlanTools& tools() { return tools_; }

 private:
  void log_provider() const;
  void report_progress(int turn, const CostInfo& cost, const Json& more = Json::object()) const;
  bool appends() const { return mode_ == PlanTools::Mode::append; }

  const PlanningJob& job_;
  const PlanTools::Mode mode_;
  const core::ProviderInstance instance_;
  PlanTools tools_;
};

}  // namespace quorvin::pipeline
