#pragma once

#include "pipeline/orchestration/milestones/milestone.h"

namespace quorvin::pipeline {

/// Texts for the user.
using Problems = std::vector<std::string>;

Problems check_project_meta(const Json& meta);
Problems check_features(const Features& features, const std::vector<std::string>& valid_domains);

std::size_t count_without_valid_domain(const Features& features, const std::vector<std::string>& valid_domains);

/// Gives each feature without a domain that of the milestone which its place in the list belongs to, going by the
/// milestones' estimates; behind the last one, "unassigned". Returns warnings.
Problems assign_milestone_domains(Features& features, const std::vector<Milestone>& milestones);

}  // namespace quorvin::pipeline
