#include "quality/acceptance/acceptance_plan.h"

#include <algorithm>

#include "base/store.h"
#include "base/text.h"
#include "base/time.h"
#include "core/logging/logger.h"
#include "quality/acceptance/uat_dir.h"
#include "quality/refusal.h"

namespace quorvin::quality {
namespace {

constexpr core::Logger logger("backend.utils.uat_data");

JsonStore plan_store(const Path& project_dir) {
  return {acceptance_plan_path(project_dir), Json::object(), JsonStore::IfDamaged::fail};
}

/// The objects in that array of each parent.
std::vector<Json*> children_of(const std::vector<Json*>& parents, const char* key) {
  std::vector<Json*> children;
  for (Json* parent : parents) {
    if (!json::at(*parent, key).is_array()) continue;
    for (Json& child : (*parent)[key]) {
      if (child.is_object()) children.push_back(&child);
    }
  }
  return children;
}

std::vector<Json*> steps_of(Json& plan) {
  return children_of(children_of(children_of({&plan}, "modules"), "sub_modules"), "steps");
}

void count_steps_into(StepCounts& counts, const Json& module) {
  for (const Json& sub_module : json::array(module, "sub_modules")) {
    for (const Json& step : json::array(sub_module, "steps")) {
      const std::string status = json::text(step, "status");
      ++counts.total;
      if (status == "passed") ++counts.passed;
      if (status == "failed") ++counts.failed;
    }
  }
}

Json progress_of(const StepCounts& steps) {
  const double rate = steps.total == 0 ? 0 : static_cast<double>(steps.passed) / static_cast<double>(steps.total);
  return {{"total_steps", steps.total},
          {"passed_steps", steps.passed},
          {"failed_steps", steps.failed},
          {"pending_steps", steps.pending()},
          {"completion_rate", text::round(rate, 2)}};
}

/// The members that an action sets.
Json result_of(StepAction action) {
  if (action == StepAction::reset) return {{"status", "pending"}, {"tested_at", nullptr}, {"notes", ""}};
  return {{"status", action == StepAction::pass ? "passed" : "failed"}, {"tested_at", time::local_iso()}};
}

}  // namespace

void to_json(Json& json, const PlanStatistics& statistics) {
  json = {{"total_modules", statistics.modules}, {"total_sub_modules", statistics.sub_modules}};
  json.update(progress_of(statistics.steps));
}

StepCounts count_steps(const Json& module) {
  StepCounts counts;
  count_steps_into(counts, module);
  return counts;
}

PlanStatistics calculate_statistics(const Json& plan) {
  PlanStatistics statistics;
  for (const Json& module : json::array(plan, "modules")) {
    ++statistics.modules;
    statistics.sub_modules += std::ssize(json::array(module, "sub_modules"));
    count_steps_into(statistics.steps, module);
  }
  return statistics;
}

void complete_new_plan(Json& plan) {
  plan["version"] = "1.0";
  plan["generated_at"] = time::local_iso();
  plan["source"] = {{"requirements_file", ".delvare/product/conversations.json"}, {"code_analysis_completed", true}};

  Json untested = result_of(StepAction::reset);
  untested["error_report_id"] = nullptr;
  for (Json* step : steps_of(plan)) {
    for (const auto& member : untested.items()) step->emplace(member.key(), Json(member.value()));
  }
}

Path acceptance_plan_path(const Path& project_dir) {
  return uat_dir(project_dir) / "acceptance-plan.json";
}

std::optional<Json> load_acceptance_plan(const Path& project_dir) {
  const JsonStore store = plan_store(project_dir);
  const auto lock = lock_file(store.file());
  if (!files::exists(store.file())) return std::nullopt;
  try {
    return store.load();
  } catch (const std::runtime_error& error) {
    logger.error("加载验收计划失败: {}", error.what());
    return std::nullopt;
  }
}

Json require_acceptance_plan(const Path& project_dir) {
  std::optional<Json> plan = load_acceptance_plan(project_dir);
  if (!plan || plan->empty()) throw NotFound("验收计划不存在");
  return std::move(*plan);
}

void save_acceptance_plan(const Path& project_dir, Json& plan) {
  init_uat_dir(project_dir);
  plan["statistics"] = calculate_statistics(plan);
  plan["updated_at"] = time::local_iso();
  try {
    plan_store(project_dir).save(plan);
  } catch (const std::system_error& error) {
    logger.error("保存验收计划失败: {}", error.what());
    throw;
  }
}

void delete_acceptance_plan(const Path& project_dir) {
  const auto lock = lock_file(acceptance_plan_path(project_dir));
  fs::remove(acceptance_plan_path(project_dir));
}

Json get_progress_stats(const Path& project_dir) {
  const std::optional<Json> plan = load_acceptance_plan(project_dir);
  return plan ? json::value_or(*plan, "statistics", Json::object()) : progress_of({});
}

StepAction parse_step_action(std::string_view name) {
  if (name == "pass") return StepAction::pass;
  if (name == "fail") return StepAction::fail;
  if (name == "reset") return StepAction::reset;
  throw Refused("action 必须是 pass/fail/reset");
}

void update_step_status(const Path& project_dir, std::string_view step_id, bool passed, std::string_view notes) {
  const auto lock = lock_file(acceptance_plan_path(project_dir));
  Json plan = require_acceptance_plan(project_dir);
  const std::vector<Json*> steps = steps_of(plan);
  const auto found = std::ranges::find(steps, step_id, [](const Json* step) { return json::display(*step, "id"); });
  if (found == steps.end()) throw NotFound(fmt::format("步骤 {} 不存在", step_id));

  Json& step = **found;
  step.update(result_of(passed ? StepAction::pass : StepAction::fail));
  step["notes"] = notes;
  save_acceptance_plan(project_dir, plan);
}

std::size_t batch_update_steps(const Path& project_dir, const std::set<std::string>& step_ids, StepAction action) {
  const auto lock = lock_file(acceptance_plan_path(project_dir));
  Json plan = require_acceptance_plan(project_dir);
  std::vector<Json*> steps = steps_of(plan);
  std::erase_if(steps, [&](const Json* step) { return !step_ids.contains(json::display(*step, "id")); });

  const Json result = result_of(action);
  for (Json* step : steps) step->update(result);
  save_acceptance_plan(project_dir, plan);
  return steps.size();
}

}  // namespace quorvin::quality
