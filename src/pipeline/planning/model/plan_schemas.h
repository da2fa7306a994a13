#pragma once

#include "base/json.h"

// The shapes in which a model hands in a plan.
namespace quorvin::pipeline {

inline constexpr std::string_view WRITE_PROJECT_META = "write_project_meta";
inline constexpr std::string_view WRITE_SUMMARY = "write_summary";
inline constexpr std::string_view APPEND_FEATURES = "append_features";

// Lists of tools for the model API.
Json plan_tools();
Json append_tools();

// The same inputs as schemas for the coding CLI.
Json meta_and_summary_schema();
Json features_schema();

}  // namespace quorvin::pipeline
