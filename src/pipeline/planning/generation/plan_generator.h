#pragma once

#include "agent/runner/events.h"
#include "pipeline/planning/planning_services.h"

namespace quorvin::pipeline {

class RequirementIntake;

/// What becomes of the plan that a project has.
enum class PlanStrategy {
  automatic,  ///< Nothing: the reply only says what to ask the user.
  merge,
  overwrite,
};

/// "auto", "merge" and "overwrite".
std::string_view to_string(PlanStrategy strategy);
std::optional<PlanStrategy> parse_plan_strategy(std::string_view name);

struct GenerationRequest {
  Path project_dir;
  std::string project_id;  ///< Empty: no ports are allocated, and a merge looks the folder up.
  PlanStrategy strategy = PlanStrategy::automatic;
  std::optional<std::string> provider_instance_id;  ///< None: the globally selected one.
  std::string window_id;                            ///< Empty: the conversation of all windows.
  std::string hint;                                 ///< The user's limit on the scope.
  agent::EventCallback on_event;
  std::stop_token stop;  ///< Kills the CLI or ends the model call; nothing is written after it.
};

/// Turns a project's product conversation and documents into its description, summary and feature list, on the calling
/// thread. Choose between the two ways with supports_json_schema().
///
/// The reply is the client's: {success, ...}. Most failures throw instead, with a text for the user; that of a stop is
/// "已取消".
class PlanGenerator {
 public:
  PlanGenerator(const PlanningServices& services, RequirementIntake& intake) : services_(services), intake_(intake) {}

  /// By the coding CLI's JSON-schema mode.
  Json generate_dev_requirements_v4(const GenerationRequest& request) const;
  /// By tool calls over the model API.
  Json generate_dev_requirements_v3(const GenerationRequest& request) const;

 private:
  struct Method;

  Json generate(const Method& method, const GenerationRequest& request) const;
  Json merge(const GenerationRequest& request) const;

  const PlanningServices& services_;
  RequirementIntake& intake_;
};

}  // namespace quorvin::pipeline
