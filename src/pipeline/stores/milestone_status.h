#pragma once

#include <optional>
#include <set>
#include <string>

#include "os/path.h"

// A project's milestone-status.json: which milestones have passed acceptance, which awaits its review, and which a
// pause or a stop held back. A missing or damaged file says that none has.
namespace quorvin::pipeline {

/// Milestones, by their domains.
using Domains = std::set<std::string>;

struct MilestoneStatus {
  Domains passed_domains;
  std::optional<std::string> pending_review_domain;
  /// Those whose acceptance a run that was paused or stopped never came to: they wait for the run to go on.
  Domains held_back_domains;
};

Path milestone_status_path(const Path& project_dir);

MilestoneStatus load_milestone_status(const Path& project_dir);
Domains get_passed_domains(const Path& project_dir);

/// Also ends the pending review, and the hold.
void mark_milestone_passed(const Path& project_dir, const std::string& domain);
void set_pending_review(const Path& project_dir, const std::string& domain);
void hold_back_milestones(const Path& project_dir, const Domains& domains);

}  // namespace quorvin::pipeline
