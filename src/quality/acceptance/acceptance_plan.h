#pragma once

#include <optional>
#include <set>
#include <string>

#include "base/json.h"

// A project's acceptance plan: modules, their sub-modules and their steps, each with the tester's result. A model wrote
// the tree, and the web interface gets it as it is. Each function is one step under the file's lock.
namespace quorvin::quality {

struct StepCounts {
  std::int64_t pending() const { return total - passed - failed; }

  std::int64_t total = 0;
  std::int64_t passed = 0;
  std::int64_t failed = 0;
};

struct PlanStatistics {
  std::int64_t modules = 0;
  std::int64_t sub_modules = 0;
  StepCounts steps;
};

void to_json(Json& json, const PlanStatistics& statistics);

StepCounts count_steps(const Json& module);
PlanStatistics calculate_statistics(const Json& plan);

/// Adds to a model's tree what every plan has: where it is from, and room for the result of each step.
void complete_new_plan(Json& plan);

Path acceptance_plan_path(const Path& project_dir);

/// None when the file is missing or damaged.
std::optional<Json> load_acceptance_plan(const Path& project_dir);
/// The same, but throws NotFound then, and for an empty plan too.
Json require_acceptance_plan(const Path& project_dir);
/// Also brings the plan's statistics and its time up to date.
void save_acceptance_plan(const Path& project_dir, Json& plan);
void delete_acceptance_plan(const Path& project_dir);

/// The statistics as they were last saved.
Json get_progress_stats(const Path& project_dir);

enum class StepAction { pass, fail, reset };

/// Throws Refused.
StepAction parse_step_action(std::string_view name);

/// Of the first step with that id. Throws NotFound.
void update_step_status(const Path& project_dir, std::string_view step_id, bool passed, std::string_view notes = "");
/// Of every step with one of these ids; returns how many those are. Throws NotFound without a plan.
std::size_t batch_update_steps(const Path& project_dir, const std::set<std::string>& step_ids, StepAction action);

}  // namespace quorvin::quality
