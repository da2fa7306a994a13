#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "runtime/toolchain/report.h"

namespace quorvin::runtime {

/// How a dependency is installed unattended.
struct InstallPlan {
  /// For example "brew install git".
  std::string display_command() const;

  std::string dep_id;
  std::string label;
  std::string command_bin;
  std::vector<std::string> command_args;
  std::vector<std::string> prereq_dep_ids;
  std::chrono::seconds timeout;
  std::string description;
};

using InstallPlans = std::vector<InstallPlan>;

InstallPlans install_plans(os::Platform platform);

std::optional<InstallPlan> get_plan(const InstallPlans& plans, std::string_view dep_id);

/// The plans of all that is not ok, each after its prerequisites.
InstallPlans compute_auto_setup_phases(const InstallPlans& plans, const RuntimeCheckReport& report);

/// One field of each plan, such as &InstallPlan::label.
std::vector<std::string> field_of_each(const InstallPlans& plans, std::string InstallPlan::*field);

}  // namespace quorvin::runtime
