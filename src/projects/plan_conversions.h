#pragma once

#include <map>

#include "agent/tasks/task_registry.h"
#include "pipeline/planning/generation/plan_generator.h"

namespace quorvin::projects {

/// What the user asks of a conversion.
struct ConversionOptions {
  pipeline::PlanStrategy strategy = pipeline::PlanStrategy::automatic;
  std::string window_id;
  std::string hint;
};

/// Turns product conversations into development plans in the background, one at a time for each project. The results
/// are the replies for the client. Safe to use from any thread.
class PlanConversions {
 public:
  PlanConversions(const core::Config& config, core::UsageDb& usage, agent::CLITaskManager& tasks,
                  const pipeline::PlanGenerator& generator)
      : config_(config), usage_(usage), tasks_(tasks), generator_(generator) {}

  /// The automatic strategy starts nothing, and answers what to ask the user.
  Json start(const core::Project& project, const ConversionOptions& options);
  Json cancel(const std::string& project_id);
  /// Tells each result once.
  Json poll(const std::string& project_id);

 private:
  using Generate = Json (pipeline::PlanGenerator::*)(const pipeline::GenerationRequest&) const;

  /// What the polls learn of one run.
  struct Report {  // NOLINT(bugprone-exception-escape): it takes Json's move, which is noexcept, for one that throws.
    Json progress;
    Json phase;
    Json result;
  };

  Generate choose_generator(const std::optional<std::string>& instance_id) const;
  Json run(Generate generate, const pipeline::GenerationRequest& request) const;
  void observe(const std::string& project_id, Report& report, const Json& event);

  const core::Config& config_;
  core::UsageDb& usage_;
  agent::CLITaskManager& tasks_;
  const pipeline::PlanGenerator& generator_;

  std::mutex mutex_;  ///< Also guards what the reports hold.
  std::map<std::string, std::shared_ptr<Report>> latest_;
};

}  // namespace quorvin::projects
