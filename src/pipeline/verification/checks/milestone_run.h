#pragma once

#include "pipeline/stores/test_runs/test_run.h"
#include "pipeline/verification/checks/check.h"

namespace quorvin::pipeline {

/// The tests that a check runs for a milestone, on their way into the project's test history.
class MilestoneRun {
 public:
  struct Kind {
    std::string_view id;  ///< Goes into the run's id.
    std::string_view framework;
    std::string_view target;
  };

  void add(TestItem test) { tests_.push_back(std::move(test)); }
  /// A long error is cut.
  void add_failure(std::string name, std::string file, std::string_view error);

  /// Saves the run and tells the check where its report is. A run without tests, or cut short, is not saved.
  void record(Check& check, const Kind& kind) const;

 private:
  std::vector<TestItem> tests_;
};

}  // namespace quorvin::pipeline
