#pragma once

#include "pipeline/stores/features/feature.h"

// Each function takes the whole list, completed features included.
namespace quorvin::pipeline {

struct Selection {
  std::optional<Feature> feature;
  std::string explanation;  ///< For the agent's prompt, or the session's summary when there is no feature.
};

/// The unfinished features whose dependencies are all complete, by priority and then id. Their status plays no part.
Features get_executable_features(const Features& features);

/// For an agent that works alone: it keeps to the active milestone, if one is given, and resumes interrupted work
/// first.
Selection get_next_feature_for_agent(const Features& features, const FeatureIds& locked, std::string_view agent_id,
                                     const std::optional<std::string>& active_domain = {});

/// For one of several agents: from its own milestone first, then from any that has not passed.
Selection get_next_feature_for_parallel_agent(const Features& features, const FeatureIds& locked,
                                              std::string_view agent_id, const std::optional<std::string>& own_domain,
                                              const std::set<std::string>& passed_domains);

/// A text for each dependency that is missing or circular; none when all are sound. Linear in the size of the graph.
std::vector<std::string> validate_dependencies(const Features& features);

}  // namespace quorvin::pipeline
