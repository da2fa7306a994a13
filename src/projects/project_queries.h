#pragma once

#include "core/projects/registry.h"
#include "pipeline/orchestration/orchestrator.h"

// How far the projects have come: from the run state where there is one, and from their files. A file that is missing
// or damaged counts as empty.
namespace quorvin::projects {

/// Each record of the registry with its status and progress, which counts the bug tasks too.
Json list_projects(const core::ProjectRegistry& registry, const pipeline::Orchestrator& orchestrator);

/// The record with its features, bug tasks and milestones. The counters of "features" leave bug work out.
Json get_project_detail(const core::Project& project, const pipeline::Orchestrator& orchestrator);

/// What the development page loads when it opens, and when its event stream has reconnected.
Json get_dev_snapshot(const core::Project& project, const pipeline::Orchestrator& orchestrator);

}  // namespace quorvin::projects
