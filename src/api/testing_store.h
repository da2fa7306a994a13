#pragma once

#include "api/project_lookup.h"
#include "quality/testing/cases/test_case_manager.h"

namespace quorvin::api {

/// The test cases of the path's project.
inline quality::TestCaseManager open_test_cases(const core::ProjectRegistry& registry, const http::Request& request,
                                                ErrorShape shape = ErrorShape::detail) {
  return quality::TestCaseManager(require_project(registry, request, shape));
}

}  // namespace quorvin::api
