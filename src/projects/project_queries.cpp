#include "projects/project_queries.h"

#include <algorithm>

#include "base/files.h"
#include "base/text.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "core/projects/project_meta.h"
#include "pipeline/orchestration/milestones/milestone.h"
#include "pipeline/stores/dev_data.h"
#include "pipeline/stores/features/feature_list.h"

namespace quorvin::projects {
namespace {

using pipeline::Feature;
using pipeline::FeatureList;
using pipeline::Features;

constexpr core::Logger logger("backend.services.project_query_service");

constexpr std::int64_t SNAPSHOT_LOG_LINES = 100;

/// {total, done, percent} out of a progress or a run state's summary.
Json counters_of(const Json& progress) {
  Json counters;
  for (const char* key : {"total", "done", "percent"}) counters[key] = json::value_or(progress, key, 0);
  return counters;
}

Json counters(std::int64_t total, std::int64_t done) {
  return counters_of(pipeline::Progress{.feature_total = total, .feature_done = done});
}

/// Further completed features, which other tools may have moved out of the list.
Features load_archived_features(const Path& project_dir) try {
  const Path file = core::hidden_dir(project_dir) / "completed-features.json";
  return pipeline::features_in(JsonStore(file, Json::array(), JsonStore::IfDamaged::fail).load());
} catch (const std::exception& error) {
  logger.debug("读取 completed-features.json 失败: {}", error.what());
  return {};
}

Features load_bug_tasks(const Path& project_dir) try {
  return FeatureList::bug_tasks_of(project_dir).load_strictly();
} catch (const std::exception& error) {
  logger.debug("读取 bug-task-list.json 失败: {}", error.what());
  return {};
}

Json stored_progress(const Path& project_dir) {
  const FeatureList::Tally features = FeatureList::features_of(project_dir).tally();
  const Features bug_tasks = load_bug_tasks(project_dir);
  const std::int64_t archived = std::ssize(load_archived_features(project_dir));
  return counters(archived + features.total + std::ssize(bug_tasks),
                  archived + features.passing + count_passing(bug_tasks));
}

Json with_run_state(const core::Project& project, const std::optional<Json>& state) {
  Json entry = project.record;
  entry["project_id"] = project.id;
  entry.update(state.value_or(Json{{"status", "idle"}}));
  return entry;
}

/// Features and bug tasks are numbered apart, and shown together.
Feature with_id_prefix(Feature feature, const std::string& prefix) {
  const std::string id = json::display(feature.record(), "id");
  feature.set("id", id.starts_with(prefix) ? id : prefix + id);
  return feature;
}

bool is_bug_work(const Feature& feature) {
  return json::at(feature.record(), "source") == "bug" || feature.category() == "bugfix";
}

Json feature_board(const Path& project_dir, const Features& features) {
  Features pending, pending_bugs, completed;
  for (const Feature& feature : features) {
    (feature.passes() ? completed : pending).push_back(with_id_prefix(feature, "feat-"));
  }

  const auto id_of = [](const Feature& feature) { return json::text(feature.record(), "id"); };
  for (const Feature& archived : load_archived_features(project_dir)) {
    Feature entry = with_id_prefix(archived, "feat-");
    if (std::ranges::count(completed, id_of(entry), id_of) == 0) completed.push_back(std::move(entry));
  }

  for (const Feature& task : load_bug_tasks(project_dir)) {
    Feature entry = with_id_prefix(task, "bug-");
    if (!entry.record().contains("source")) entry.set("source", "bug");
    (task.passes() ? completed : pending_bugs).push_back(std::move(entry));
  }

  std::ranges::stable_sort(completed, std::greater(),
                           [](const Feature& entry) { return json::text(entry.record(), "completed_at", "0000"); });
  const std::int64_t done = std::ssize(completed) - std::ranges::count_if(completed, is_bug_work);
  Json board = {{"pending", pending}, {"pending_bugs", pending_bugs}, {"completed", completed}};
  board.update(counters(std::ssize(pending) + done, done));
  return board;
}

Json milestone_status(const Path& project_dir, const Features& features) {
  const pipeline::Domains passed = pipeline::get_passed_domains(project_dir);
  Json triggered;
  if (const auto milestone = get_triggered_milestone(project_dir, features, passed)) {
    triggered = {
        {"domain", milestone->domain()}, {"name", milestone->name()}, {"description", milestone->description()}};
  }
  return {{"passed_domains", passed}, {"triggered_milestone", triggered}};
}

/// Those whose features all pass, accepted or not, in the order of their first features.
std::vector<std::string> finished_domains(const Path& project_dir) {
  if (!json::is_set(core::load_project_meta(project_dir))) return {};

  std::vector<std::string> domains;
  pipeline::Domains left_out = {"", "unassigned"};
  for (const Feature& feature : FeatureList::features_of(project_dir).load()) {
    const std::string domain = feature.milestone_domain().value_or("");
    if (!text::is_one_of(domain, domains)) domains.push_back(domain);
    if (!feature.passes()) left_out.insert(domain);
  }
  std::erase_if(domains, [&](const std::string& domain) { return left_out.contains(domain); });
  return domains;
}

Json recent_logs(const std::string& project_id, const pipeline::Orchestrator& orchestrator) try {
  return orchestrator.get_recent_logs(project_id, SNAPSHOT_LOG_LINES);
} catch (const std::exception& error) {
  logger.debug("读取最近日志失败: {}", error.what());
  return Json::array();
}

}  // namespace

Json list_projects(const core::ProjectRegistry& registry, const pipeline::Orchestrator& orchestrator) {
  const Json records = registry.load_projects();
  Json entries = Json::array();
  for (const auto& [id, record] : records.items()) {
    const core::Project project = core::project_of_record(id, record);
    const auto state = orchestrator.get_project_state(id);
    Json entry = with_run_state(project, state);
    if (!state && FeatureList::features_of(project.path).exists()) entry.update(stored_progress(project.path));
    entries.push_back(std::move(entry));
  }
  return entries;
}

Json get_project_detail(const core::Project& project, const pipeline::Orchestrator& orchestrator) {
  const Features features = FeatureList::features_of(project.path).load();
  Json detail = with_run_state(project, orchestrator.get_project_state(project.id));
  detail["features"] = feature_board(project.path, features);
  detail["milestone_status"] = milestone_status(project.path, features);
  return detail;
}

Json get_dev_snapshot(const core::Project& project, const pipeline::Orchestrator& orchestrator) {
  const Json state = orchestrator.get_project_state(project.id).value_or(Json::object());
  const std::string status = json::text(state, "status", "idle");
  const pipeline::DevTotals totals = pipeline::get_current_stats(project.path);
  return {{"project_id", project.id},
          {"is_running", text::is_one_of(status, {"initializing", "running"})},
          {"status", status},
          {"current_session", json::integer(state, "current_session")},
          {"total_sessions", totals.total_sessions},
          {"total_tokens", totals.total_tokens},
          {"progress", counters_of(state)},
          {"recent_logs", recent_logs(project.id, orchestrator)},
          {"passed_milestone_domains", finished_domains(project.path)},
          {"pause_reason", pipeline::load_pause_reason(project.path)}};
}

}  // namespace quorvin::projects
