#pragma once

#include "pipeline/planning/planning_job.h"
#include "pipeline/stores/features/feature.h"

namespace quorvin::pipeline {

/// Carries out a model's tool calls against a project's files.
class PlanTools {
 public:
  enum class Mode {
    new_plan,  ///< All tools; the feature list holds what this run has collected.
    append,    ///< Only features, which go behind those that the list has.
  };

  PlanTools(const PlanningJob& job, Mode mode);

  Json definitions() const;
  /// Returns the text for the model, also when the call fails.
  std::string execute(const std::string& name, const Json& input);

  /// Those of this run.
  const Features& features() const { return features_; }
  /// Writes the feature list, and returns its length.
  std::size_t save_features();

 private:
  std::string dispatch(const std::string& name, const Json& input);
  std::string append_features(const Features& batch);

  const PlanLog owner_log_;
  PlanningJob job_;
  const Mode mode_;

  Features features_;
  std::size_t saved_ = 0;  ///< How many of them have reached the file.
};

}  // namespace quorvin::pipeline
