#pragma once

#include "http/router.h"
#include "quality/bugs/bug_analyzer.h"

namespace quorvin::api {

void mount_bugs(http::RouteGroup router, const core::ProjectRegistry& registry, quality::BugAnalyzer& analyzer,
                quality::BugFixQueue& queue);

}  // namespace quorvin::api
