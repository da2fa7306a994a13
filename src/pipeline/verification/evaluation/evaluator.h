#pragma once

#include "core/model_api/messages.h"
#include "core/usage/usage_db.h"
#include "pipeline/stores/features/feature.h"
#include "pipeline/verification/evaluation/evaluation_result.h"

namespace quorvin::pipeline {

struct EvaluatorOptions {
  std::string api_key;        ///< Empty: that of each project's provider instance.
  Duration first_delay = 2s;  ///< Doubles with each retry.
};

/// Has a small model score finished work. Safe to use from any thread.
///
/// It must never hold a project up: without a readable answer, be it for a stop request, the work passes with a score
/// of -1. Only a damaged project-meta.json throws. Usage is recorded under `project_id`, unless that is empty.
class IndependentEvaluator {
 public:
  IndependentEvaluator(const core::Config& config, core::UsageDb& usage, EvaluatorOptions options = {})
      : config_(config), usage_(usage), options_(std::move(options)) {}

  /// A feature whose priority isn't "P0" passes unseen.
  EvaluationResult evaluate_feature(const Path& project_dir, const Feature& feature, const std::string& project_id = "",
                                    const std::stop_token& stop = {}) const;
  EvaluationResult evaluate_milestone(const Path& project_dir, const Json& milestone, const Features& completed,
                                      const std::string& project_id = "", const std::stop_token& stop = {}) const;

 private:
  core::ModelEndpoint endpoint_for(const Path& project_dir) const;
  std::string call_api_with_retry(const std::string& prompt, const Path& project_dir, const std::string& project_id,
                                  const std::stop_token& stop) const;

  const core::Config& config_;
  core::UsageDb& usage_;
  const EvaluatorOptions options_;
};

}  // namespace quorvin::pipeline
