#pragma once

#include "agent/cli_manager.h"
#include "agent/skills/skill_library.h"
#include "core/projects/registry.h"
#include "pipeline/orchestration/orchestrator.h"
#include "pipeline/planning/append/requirement_intake.h"

namespace quorvin::projects {

/// The digits of a project's id, which a folder named after the project ends with.
inline constexpr std::size_t PROJECT_ID_DIGITS = 8;

struct NewProject {
  std::string name;
  std::string description;
  std::string path;  ///< Empty: a new folder among the user's projects.
};

struct ChatFile {
  std::string name;
  std::string content;
};

/// Brings projects into the system and hands them to the development pipeline. Each operation returns the reply for the
/// client; a folder or a record that can't be written is thrown. Safe to use from any thread.
class ProjectCreation {
 public:
  ProjectCreation(core::ProjectRegistry& registry, const agent::SkillLibrary& skills, const agent::AgentRuntime& agents,
                  agent::CLIManager& cli_manager, pipeline::Orchestrator& orchestrator,
                  pipeline::RequirementIntake& requirements)
      : registry_(registry),
        skills_(skills),
        agents_(agents),
        cli_manager_(cli_manager),
        orchestrator_(orchestrator),
        requirements_(requirements) {}

  // These start the development.
  Json create_project(const NewProject& request);
  /// Here `path` is the folder in which the project's own is made.
  Json create_project_parallel(const NewProject& request);
  Json import_project(const std::string& path, const std::string& description);

  // These prepare the product workspace, and start nothing.
  Json create_project_only(const NewProject& request, const std::stop_token& stop);
  Json import_project_only(const std::string& path, const std::stop_token& stop);

  // A task list that the user sees first: have it written, confirm it, start it.
  Json create_project_with_analysis(const NewProject& request, const std::stop_token& stop);
  Json confirm_tasks(const std::string& project_id, const Json& tasks);
  Json start_execution(const std::string& project_id);

  /// Continues the project's one conversation.
  Json chat(const std::string& project_id, std::string message, const std::vector<ChatFile>& files,
            const std::stop_token& stop);

  /// {ok, new_features, tokens_used, auto_started} or {error}. Blocks while a model plans, and starts nothing.
  Json add_requirement(const std::string& project_id, const pipeline::NewRequirement& requirement,
                       const std::stop_token& stop);

 private:
  bool is_configured() const;
  /// Draws the id and chooses the folder, but makes nothing.
  core::Project draft(const NewProject& request, std::string_view mode, std::string_view status) const;
  /// Returns {project_id, path}.
  Json enrol(const core::Project& project);
  void prepare_workspace(const Path& project_dir, const std::stop_token& stop) const;

  core::ProjectRegistry& registry_;
  const agent::SkillLibrary& skills_;
  const agent::AgentRuntime& agents_;
  agent::CLIManager& cli_manager_;
  pipeline::Orchestrator& orchestrator_;
  pipeline::RequirementIntake& requirements_;
};

}  // namespace quorvin::projects
