#pragma once

#include "agent/cli_manager.h"
#include "agent/skills/skill_creator.h"
#include "agent/skills/skill_library.h"
#include "agent/tasks/task_registry.h"
#include "chat/loop/chat_service.h"
#include "core/cloud/account.h"
#include "core/logging/log_cleanup.h"
#include "core/ports/port_manager.h"
#include "core/projects/registry.h"
#include "core/settings/config.h"
#include "core/settings/deployment.h"
#include "core/usage/usage_db.h"
#include "pipeline/orchestration/event_bus.h"
#include "pipeline/orchestration/orchestrator.h"
#include "pipeline/planning/append/requirement_intake.h"
#include "pipeline/planning/generation/plan_generator.h"
#include "pipeline/verification/stage_gate.h"
#include "projects/diagnostics/diagnostics.h"
#include "projects/plan_conversions.h"
#include "projects/project_control.h"
#include "projects/project_creation.h"
#include "quality/acceptance/uat_fixes.h"
#include "quality/acceptance/uat_jobs.h"
#include "quality/bugs/bug_analyzer.h"
#include "quality/bugs/bug_scheduler.h"
#include "quality/testing/cases/case_grouper.h"
#include "runtime/containers/runtime_tasks.h"
#include "runtime/install/install_service.h"
#include "workspace/attachments/attachment_service.h"
#include "workspace/git/service.h"
#include "workspace/guidance/architect.h"
#include "workspace/guidance/design_md.h"

namespace quorvin::server {

/// Every long-lived service, each after those that it uses, and so destroyed before them.
struct Services {
  std::stop_source shutdown;  ///< Cuts short the waits that belong to no request and no task.
  const core::Deployment deployment = core::Deployment::from_environment();
  core::Config config;
  core::ProjectRegistry registry;
  core::PortManager ports;
  core::LogCleanupScheduler log_cleanup;
  const agent::SkillLibrary skills;
  workspace::HostingAccounts hosting_accounts{config};
  workspace::GitService git{hosting_accounts};
  core::Database database;
  core::Pricing pricing{config, database, shutdown.get_token()};
  core::UsageDb usage{database, pricing};
  const core::CloudAccount cloud_account{deployment};
  const agent::AgentRuntime agents{config, pricing, shutdown.get_token()};
  const workspace::AttachmentService attachments{registry};
  const workspace::DesignMatcher designs{config, registry, usage};
  const workspace::Architect architect{agents, registry, usage};
  agent::CLIManager cli_manager{agents};
  agent::SkillCreator skill_creator{cli_manager};
  const quality::CaseGrouper case_grouper{agents, usage};
  agent::CLITaskManager tasks{usage};
  chat::WindowManager windows{agents};
  chat::ChatService chats{{windows, registry, usage, designs}};
  runtime::InstallService installs{tasks};
  const projects::Diagnostics diagnostics{config, tasks, windows};
  runtime::ContainerRuntime containers{registry, ports, agents};
  runtime::RuntimeTasks runtime_tasks{registry, containers, tasks, [](const Path& dir, const std::stop_token& stop) {
                                        return pipeline::StageGate().verify_after_runtime(dir, stop).all_issues();
                                      }};
  pipeline::ProjectStates project_states;
  pipeline::EventBus event_bus{project_states, tasks, config, usage};
  const pipeline::PlanningServices planning{agents, registry, ports, usage, architect, designs};
  pipeline::RequirementIntake requirements{planning, tasks, project_states, event_bus};
  const pipeline::PlanGenerator plan_generator{planning, requirements};
  core::ErrorStore errors;
  pipeline::Orchestrator orchestrator{
      project_states, tasks, {config, event_bus, errors, agents, containers, {config, usage}}};
  projects::ProjectControl project_control{config, registry, ports, orchestrator};
  projects::ProjectCreation project_creation{registry, skills, agents, cli_manager, orchestrator, requirements};
  projects::PlanConversions conversions{config, usage, tasks, plan_generator};
  const quality::AddRequirement add_requirement = [this](const std::string& id, const std::string& text,
                                                         const std::stop_token& stop) {
    return project_creation.add_requirement(id, {.text = text}, stop);
  };
  const quality::UatJobs uat_jobs{tasks, agents};
  quality::UatFixes uat_fixes{tasks, add_requirement};
  quality::BugFixQueue bug_queue{orchestrator, tasks, event_bus};
  quality::BugAnalyzer bug_analyzer{agents, usage, event_bus, bug_queue};
  quality::BugScheduler bug_scheduler{registry, tasks, event_bus, add_requirement};
};

}  // namespace quorvin::server
