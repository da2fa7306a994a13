#include "quality/testing/cases/test_case_manager.h"

#include <algorithm>

#include "base/folder.h"
#include "base/time.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "pipeline/stores/test_runs/test_history.h"
#include "quality/testing/cases/module_fingerprints.h"

namespace quorvin::quality {
namespace {

constexpr core::Logger logger("backend.services.test_case_manager");

constexpr double ORDER_WHEN_ABSENT = 999;

bool passes(const Json& test_case, const CaseFilter& filter) {
  const auto fits = [&](std::string_view key, const std::string& wanted) {
    return wanted.empty() || json::text(test_case, key) == wanted;
  };
  return fits("module", filter.module) && fits("priority", filter.priority) && fits("status", filter.status) &&
         (!filter.automated || json::at(test_case, "automated") == *filter.automated);
}

std::vector<Json> ids_in_group(const Records& cases, const Json& group_id) {
  std::vector<Json> ids;
  for (const Json& test_case : cases) {
    if (json::at(test_case, "group_id") == group_id) ids.push_back(json::at(test_case, "id"));
  }
  return ids;
}

std::vector<Json> case_ids_of(const Json& plan_or_script) {
  return json::array(plan_or_script, "test_case_ids").get<std::vector<Json>>();
}

/// What a case says of its group; null stands for none.
Json membership_of(const Json& group) {
  return {{"group_id", json::at(group, "id")}, {"group_name", json::value_or(group, "name", "")}};
}

}  // namespace

TestCaseManager::TestCaseManager(const core::Project& project)
    : project_dir_(project.path),
      testing_dir_(pipeline::get_testing_dir(project.path)),
      generated_tests_dir_(core::application_root() / "tests" / "generated" / to_path(project.id)) {
  std::error_code error;
  fs::create_directories(generated_tests_dir_, error);
  if (error) logger.warning("无法创建测试脚本目录 {}: {}", generated_tests_dir_, error.message());
}

Records TestCaseManager::get_test_cases(const CaseFilter& filter) const {
  Records cases = cases_.load();
  std::erase_if(cases, [&](const Json& test_case) { return !passes(test_case, filter); });
  return cases;
}

Records TestCaseManager::get_named_cases(const std::vector<Json>& ids) const {
  Records cases = cases_.load();
  Records named;
  for (const Json& id : ids) {
    if (const Json* test_case = find_record(cases, id)) named.push_back(*test_case);
  }
  return named;
}

Json TestCaseManager::create_test_case(Json test_case) const {
  const auto step = lock();
  return cases_.update([&](Records& cases) {
    const std::string now = time::local_iso();
    test_case.update(Json{{"id", next_record_id(cases, "TC")},
                          {"created_at", now},
                          {"updated_at", now},
                          {"status", "draft"},
                          {"automated", false}});
    return cases.emplace_back(std::move(test_case));
  });
}

std::optional<Json> TestCaseManager::update_test_case(const Json& id, const Json& members) const {
  const auto step = lock();
  update_test_cases({id}, members);
  return cases_.find(id);
}

void TestCaseManager::update_test_cases(const std::vector<Json>& ids, const Json& members) const {
  cases_.update([&](Records& cases) {
    for (const Json& id : ids) {
      Json* test_case = find_record(cases, id);
      if (!test_case) continue;
      test_case->update(members);
      (*test_case)["updated_at"] = time::local_iso();
    }
  });
}

bool TestCaseManager::delete_test_case(const Json& id) const {
  const auto step = lock();
  return cases_.remove(id);
}

bool TestCaseManager::delete_test_script(const Json& id) const {
  const auto step = lock();
  const auto script = scripts_.find(id);
  if (!script) return false;

  const Path name = to_path(json::text(*script, "file_path")).filename();
  if (files::remove_inside(generated_tests_dir_, to_utf8(name))) {
    logger.info("已删除测试脚本文件: {}", generated_tests_dir_ / name);
  }
  scripts_.remove(id);
  update_test_cases(case_ids_of(*script), {{"automated", false}, {"script_file", nullptr}});
  return true;
}

Records TestCaseManager::get_test_groups() const {
  const auto step = lock();
  const Records cases = cases_.load();
  Records groups = groups_.load();
  for (Json& group : groups) group["case_count"] = ids_in_group(cases, json::at(group, "id")).size();
  std::ranges::stable_sort(groups, {},
                           [](const Json& group) { return json::number(group, "order", ORDER_WHEN_ABSENT); });
  return groups;
}

std::optional<Json> TestCaseManager::get_test_group(const Json& id) const {
  return take_record(get_test_groups(), id);
}

Json TestCaseManager::create_test_group(Json group) const {
  const auto step = lock();
  return groups_.update([&](Records& groups) {
    if (!json::is_set(group, "id")) group["id"] = next_record_id(groups, "GRP");
    group["created_at"] = time::local_iso();
    group.emplace("case_count", 0);
    group.emplace("color", DEFAULT_GROUP_COLOR);
    group.emplace("order", groups.size());
    return groups.emplace_back(std::move(group));
  });
}

bool TestCaseManager::update_test_group(const Json& id, const Json& members) const {
  const auto step = lock();
  return groups_.update([&](Records& groups) {
    Json* group = find_record(groups, id);
    if (group) group->update(members);
    return group != nullptr;
  });
}

GroupChange TestCaseManager::delete_test_group(const Json& id, const Json& target_id) const {
  const auto step = lock();
  if (!groups_.find(id)) return GroupChange::no_source;
  if (id == target_id) return GroupChange::same_group;
  if (!move_cases(ids_in_group(cases_.load(), id), target_id)) return GroupChange::no_target;
  groups_.remove(id);
  return GroupChange::done;
}

GroupChange TestCaseManager::merge_test_groups(const Json& source_id, const Json& target_id) const {
  const auto step = lock();
  return groups_.find(target_id) ? delete_test_group(source_id, target_id) : GroupChange::no_target;
}

void TestCaseManager::reorder_test_groups(const std::vector<Json>& ids) const {
  const auto step = lock();
  groups_.update([&](Records& groups) {
    for (std::size_t position = 0; position < ids.size(); ++position) {
      if (Json* group = find_record(groups, ids[position])) (*group)["order"] = position;
    }
  });
}

bool TestCaseManager::move_cases(const std::vector<Json>& case_ids, const Json& target_id) const {
  const auto step = lock();
  const auto target = json::is_set(target_id) ? get_test_group(target_id) : std::make_optional(Json());
  if (target) update_test_cases(case_ids, membership_of(*target));
  return target.has_value();
}

std::optional<Json> TestCaseManager::get_plan_with_cases(const Json& id) const {
  auto plan = get_test_plan(id);
  if (!plan) return std::nullopt;
  (*plan)["test_cases"] = get_named_cases(case_ids_of(*plan));
  return plan;
}

Json TestCaseManager::create_test_plan(Json plan) const {
  return plans_.update([&](Records& plans) {
    plan.update(Json{{"id", next_record_id(plans, "TP")}, {"created_at", time::local_iso()}, {"status", "active"}});
    return *plans.insert(plans.begin(), std::move(plan));
  });
}

Json TestCaseManager::get_metadata() const {
  const Json none = {{"last_full_generation", nullptr}, {"modules", Json::object()}};
  return JsonStore(testing_dir_ / "generation-metadata.json", none, JsonStore::IfDamaged::fail).load();
}

std::vector<std::string> TestCaseManager::get_changed_modules() const {
  const Json metadata = get_metadata();
  std::vector<std::string> changed;
  for (const auto& [key, hash] : fingerprint_modules(project_dir_)) {
    if (!hash.empty() && hash != json::text(json::at(metadata, {"modules", key.c_str()}), "hash"))
      changed.push_back(key);
  }
  return changed;
}

}  // namespace quorvin::quality
