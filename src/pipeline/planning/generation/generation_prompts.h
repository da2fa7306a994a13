#pragma once

#include "pipeline/planning/generation/product_data.h"
#include "pipeline/planning/model/plan_prompt.h"
#include "pipeline/stores/features/feature.h"

// `advice` is the architect's and `hint` the user's; either may be empty.
namespace quorvin::pipeline {

/// The features to ask for in one call: those of one milestone.
struct FeatureBatch {
  std::string domain;
  std::string domain_name;
  std::int64_t feature_count = 0;
  Json required_features;
  FeatureId first_id = 1;
};

PlanPrompt build_analysis_prompt(const Path& project_dir, const ProductData& data, std::string_view hint);

PlanPrompt build_meta_summary_prompt(const ProductData& data, std::string_view advice, std::string_view hint);
PlanPrompt build_features_prompt(const FeatureBatch& batch, std::string_view advice, std::string_view hint);

PlanPrompt build_tool_loop_prompt(const ProductData& data, std::string_view advice, std::string_view hint);

}  // namespace quorvin::pipeline
