#pragma once

#include "core/ports/port_manager.h"
#include "pipeline/orchestration/orchestrator.h"

namespace quorvin::projects {

/// The user's hold on a project's development. Each operation returns the reply for the client. Safe to use from any
/// thread.
class ProjectControl {
 public:
  ProjectControl(const core::Config& config, core::ProjectRegistry& registry, core::PortManager& ports,
                 pipeline::Orchestrator& orchestrator)
      : config_(config), registry_(registry), ports_(ports), orchestrator_(orchestrator) {}

  // These two take any id.
  Json pause_project(const std::string& project_id);
  Json stop_project(const std::string& project_id);

  /// Ends the project's run, and frees its ports.
  Json delete_project(const std::string& project_id, bool delete_files, const std::stop_token& stop);

  // These two refuse while a milestone waits for the user's acceptance.

  /// Ends the run, if there is one, and goes on from the current progress in a new one.
  Json restart_project(const std::string& project_id, const std::stop_token& stop);
  /// In the CLI that the pause has held, else in a new run.
  Json resume_project(const std::string& project_id);

  /// Keeps the ports that are still needed.
  Json reconcile_ports(const std::string& project_id);
  /// Draws new ones for all services.
  Json reallocate_ports(const std::string& project_id);

 private:
  using PortOperation = Json (core::PortManager::*)(const std::string&, const Path&, const core::ServiceKeys&);

  Json change_ports(const std::string& project_id, PortOperation operation);

  const core::Config& config_;
  core::ProjectRegistry& registry_;
  core::PortManager& ports_;
  pipeline::Orchestrator& orchestrator_;
};

}  // namespace quorvin::projects
