#pragma once

#include <string>

#include "base/json.h"

// The requirements pool, ranked by RICE score. Every outcome, also a failure, is a text for the user.
namespace quorvin::workspace {

struct NewRequirement {
  std::string title;
  std::string description;
  std::int64_t reach = 0;  ///< How many users benefit.
  double impact = 0;       ///< 0.25, 0.5, 1, 2 or 3.
  double confidence = 0;   ///< From 0 to 1.
  double effort = 0;       ///< Person-months.
  Json metadata;           ///< An object, whose members join or replace the record's; or null.
};

/// To two decimals; 0 when the effort is not positive.
double calculate_rice_score(std::int64_t reach, double impact, double confidence, double effort);

std::string create_requirement(const Path& project_dir, const NewRequirement& requirement);

/// An empty `status` lists all. The highest score comes first; by any other field, the lowest value.
std::string list_requirements(const Path& project_dir, std::string_view status = "",
                              std::string_view sort_by = "rice_score", std::size_t limit = 50);

/// The pending ones.
std::string prioritize_requirements(const Path& project_dir);

}  // namespace quorvin::workspace
