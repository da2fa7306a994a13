#pragma once

#include <span>

#include "pipeline/orchestration/milestones/milestone.h"
#include "pipeline/planning/planning_job.h"

// From what a model has written to the files of a plan. A failed write throws.
namespace quorvin::pipeline {

/// The domains of those that have one.
std::vector<std::string> domains_of(const std::vector<Milestone>& milestones);

/// The "features" of a model's output, none of them passing, with defaults for the members that it left out.
Features new_features_in(const Json& output);

/// Also gives a project with an id the ports that its services need.
void write_project_meta(const PlanningJob& job, const Json& meta);
void write_summary(const PlanningJob& job, const Json& summary);

/// Adds to the feature list as it is at this moment, and returns its new length. A damaged one throws.
std::size_t append_to_feature_list(const Path& project_dir, std::span<const Feature> features);

}  // namespace quorvin::pipeline
