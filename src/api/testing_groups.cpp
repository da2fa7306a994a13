#include "api/testing_groups.h"

#include <algorithm>

#include "api/testing_store.h"
#include "quality/testing/cases/group_deduplication.h"

namespace quorvin::api {
namespace {

using http::Request;
using quality::GroupChange;

constexpr const char* NO_GROUP = "测试分组不存在";

std::vector<Json> read_ids(const http::Fields& body, std::string_view name) {
  return body.optional<std::vector<Json>>(name).value_or(std::vector<Json>());
}

Json reply_to(GroupChange change, const char* no_source) {
  if (change == GroupChange::no_source) throw http::Error(404, no_source);
  if (change == GroupChange::no_target) throw http::Error(404, "目标分组不存在");
  if (change == GroupChange::same_group) throw http::Error(400, "源分组与目标分组不能相同");
  return {{"success", true}};
}

Json auto_group(const quality::CaseGrouper& grouper, const core::Project& project, const std::vector<Json>& case_ids,
                const std::stop_token& stop) {
  if (case_ids.empty()) throw http::Error(400, "未提供用例 ID");
  const quality::Records cases = quality::TestCaseManager(project).get_named_cases(case_ids);
  if (cases.empty()) throw http::Error(404, "未找到用例");
  const auto results = grouper.auto_group_cases(project, cases, stop);
  if (!results) throw http::Error(500, "AI 未能生成分组建议");

  using Result = quality::GroupingResult;
  return {{"success", true},
          {"results", *results},
          {"total", results->size()},
          {"created_groups", std::ranges::count(*results, Result::Action::created_group, &Result::action)},
          {"assigned_cases", std::ranges::count(*results, Result::Action::assigned, &Result::action)}};
}

Json deduplicate(const quality::TestCaseManager& store) {
  try {
    Json reply = {{"success", true}, {"message", "分组去重完成"}};
    reply.update(Json(quality::deduplicate_groups(store)));
    return reply;
  } catch (const std::runtime_error& error) {
    throw http::Error(500, std::string("去重失败: ") + error.what());
  }
}

void mount_groups(http::RouteGroup& router, const core::ProjectRegistry& registry) {
  router.get("/{project_id}/groups", [&](const Request& request) {
    return Json{{"success", true}, {"groups", open_test_cases(registry, request).get_test_groups()}};
  });

  router.post("/{project_id}/groups", [&](const Request& request) {
    const http::Fields body = request.json();
    return Json{{"success", true}, {"group", open_test_cases(registry, request).create_test_group(body.raw())}};
  });

  router.put("/{project_id}/groups/{group_id}", [&](const Request& request) {
    const http::Fields body = request.json();
    if (!open_test_cases(registry, request).update_test_group(request.param("group_id"), body.raw())) {
      throw http::Error(404, NO_GROUP);
    }
    return Json{{"success", true}};
  });

  router.del("/{project_id}/groups/{group_id}", [&](const Request& request) {
    const Json target = request.query("move_to_group_id");
    return reply_to(open_test_cases(registry, request).delete_test_group(request.param("group_id"), target), NO_GROUP);
  });

  router.post("/{project_id}/groups/{source_group_id}/merge-to/{target_group_id}", [&](const Request& request) {
    const auto store = open_test_cases(registry, request);
    return reply_to(store.merge_test_groups(request.param("source_group_id"), request.param("target_group_id")),
                    "源分组不存在");
  });

  router.post("/{project_id}/groups/reorder", [&](const Request& request) {
    const auto group_ids = read_ids(request.json(), "group_ids");
    open_test_cases(registry, request).reorder_test_groups(group_ids);
    return Json{{"success", true}};
  });
}

}  // namespace

void mount_testing_groups(http::RouteGroup router, const core::ProjectRegistry& registry,
                          const quality::CaseGrouper& grouper) {
  mount_groups(router, registry);

  router.post("/{project_id}/test-cases/move-to-group", [&](const Request& request) {
    const http::Fields body = request.json();
    const auto case_ids = read_ids(body, "case_ids");
    const Json& target = json::at(body.raw(), "target_group_id");
    const auto store = open_test_cases(registry, request);
    if (!case_ids.empty() && !store.move_cases(case_ids, target)) {
      throw http::Error(404, "目标分组不存在: " + json::display(target));
    }
    return Json{{"success", true}, {"moved_count", case_ids.size()}};
  });

  router.post("/{project_id}/test-cases/auto-group", [&](const Request& request) {
    const auto case_ids = read_ids(request.json(), "case_ids");
    return auto_group(grouper, require_project(registry, request, ErrorShape::detail), case_ids, request.stop);
  });

  router.post("/{project_id}/test-groups/deduplicate",
              [&](const Request& request) { return deduplicate(open_test_cases(registry, request)); });
}

}  // namespace quorvin::api
