#pragma once

#include <string>

#include "quality/acceptance/error_reports.h"

namespace quorvin::quality {

struct PlanBrief {
  std::string project_name;
  std::string tech_stack;
  std::optional<std::string> milestones;
  std::string requirements;
  std::string structure;
};

std::string build_generate_plan_prompt(const PlanBrief& brief);
std::string build_error_analysis_prompt(const ErrorReport& report, std::string_view structure);
std::string build_error_fix_prompt(const ErrorReport& report);

}  // namespace quorvin::quality
