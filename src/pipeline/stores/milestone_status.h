#pragma once

#include <set>
#include <string>

#include "os/path.h"

// A project's milestone-status.json: which milestones have passed acceptance, and which awaits its review. A missing or
// damaged file says that none has.
namespace quorvin::pipeline {

/// Milestones, by their domains.
using Domains = std::set<std::string>;

Path milestone_status_path(const Path& project_dir);

Domains get_passed_domains(const Path& project_dir);

/// Also ends the pending review.
void mark_milestone_passed(const Path& project_dir, const std::string& domain);
void set_pending_review(const Path& project_dir, const std::string& domain);

}  // namespace quorvin::pipeline
