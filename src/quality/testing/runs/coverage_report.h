#pragma once

#include "quality/testing/runs/coverage.h"

namespace quorvin::quality {

/// In Markdown.
std::string generate_coverage_report(const Coverage& coverage);

}  // namespace quorvin::quality
