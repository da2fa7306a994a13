#pragma once

#include "http/router.h"
#include "quality/testing/cases/case_grouper.h"

namespace quorvin::api {

void mount_testing_groups(http::RouteGroup router, const core::ProjectRegistry& registry,
                          const quality::CaseGrouper& grouper);

}  // namespace quorvin::api
