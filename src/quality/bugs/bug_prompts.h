#pragma once

#include "pipeline/stores/bug_reports.h"

namespace quorvin::quality {

std::string build_bug_analysis_prompt(const pipeline::BugReport& report, std::string_view structure);

}  // namespace quorvin::quality
