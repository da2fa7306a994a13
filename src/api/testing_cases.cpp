#include "api/testing_cases.h"

#include "api/testing_store.h"

namespace quorvin::api {
namespace {

using http::Request;
using Texts = std::vector<std::string>;

constexpr const char* NO_CASE = "测试用例不存在";
constexpr const char* NO_PLAN = "测试计划不存在";

Json found(const char* key, const std::optional<Json>& record, const char* otherwise) {
  if (!record) throw http::Error(404, otherwise);
  return {{"success", true}, {key, *record}};
}

Json deleted(bool existed, const char* otherwise) {
  if (!existed) throw http::Error(404, otherwise);
  return {{"success", true}};
}

Json read_new_case(const http::Fields& body) {
  Json test_case;
  for (const char* key : {"name", "description", "module"}) test_case[key] = body.required<std::string>(key);
  test_case["priority"] = body.optional<std::string>("priority").value_or("medium");
  test_case["preconditions"] = body.optional<std::string>("preconditions").value_or("");
  test_case["steps"] = body.required<Texts>("steps");
  test_case["expected_result"] = body.required<std::string>("expected_result");
  test_case["tags"] = body.optional<Texts>("tags").value_or(Texts());
  return test_case;
}

Json read_case_changes(const http::Fields& body) {
  Json changes = Json::object();
  for (const char* key : {"name", "description", "module", "priority", "preconditions", "expected_result", "status"}) {
    if (const auto value = body.optional<std::string>(key)) changes[key] = *value;
  }
  for (const char* key : {"steps", "tags"}) {
    if (const auto values = body.optional<Texts>(key)) changes[key] = *values;
  }
  return changes;
}

Json read_new_plan(const http::Fields& body) {
  Json plan;
  plan["name"] = body.required<std::string>("name");
  plan["description"] = body.optional<std::string>("description");
  plan["test_case_ids"] = body.required<Texts>("test_case_ids");
  plan["target"] = body.optional<std::string>("target").value_or("all");
  return plan;
}

Json describe_changes(const quality::TestCaseManager& store) {
  const Json metadata = store.get_metadata();
  Json hashes = Json::object();
  for (const auto& [key, module] : json::object(metadata, "modules").items()) {
    hashes[key] = json::value_or(module, "hash", "");
  }
  return {{"success", true},
          {"changed_modules", store.get_changed_modules()},
          {"has_existing_cases", store.has_existing_cases()},
          {"last_full_generation", json::at(metadata, "last_full_generation")},
          {"module_hashes", hashes}};
}

void mount_cases(http::RouteGroup& router, const core::ProjectRegistry& registry) {
  router.get("/{project_id}/test-cases", [&](const Request& request) {
    const quality::CaseFilter filter{.module = request.query("module").value_or(""),
                                     .priority = request.query("priority").value_or(""),
                                     .status = request.query("status").value_or(""),
                                     .automated = request.query<bool>("automated")};
    const quality::Records cases = open_test_cases(registry, request).get_test_cases(filter);
    return Json{{"success", true}, {"test_cases", cases}, {"total", cases.size()}};
  });

  router.get("/{project_id}/test-cases/{case_id}", [&](const Request& request) {
    return found("test_case", open_test_cases(registry, request).get_test_case(request.param("case_id")), NO_CASE);
  });

  router.post("/{project_id}/test-cases", [&](const Request& request) {
    const Json fields = read_new_case(request.json());
    return Json{{"success", true}, {"test_case", open_test_cases(registry, request).create_test_case(fields)}};
  });

  router.put("/{project_id}/test-cases/{case_id}", [&](const Request& request) {
    const Json changes = read_case_changes(request.json());
    const auto updated = open_test_cases(registry, request).update_test_case(request.param("case_id"), changes);
    return found("test_case", updated, NO_CASE);
  });

  router.del("/{project_id}/test-cases/{case_id}", [&](const Request& request) {
    return deleted(open_test_cases(registry, request).delete_test_case(request.param("case_id")), NO_CASE);
  });
}

void mount_plans(http::RouteGroup& router, const core::ProjectRegistry& registry) {
  router.get("/{project_id}/plans", [&](const Request& request) {
    return Json{{"success", true}, {"plans", open_test_cases(registry, request).get_test_plans()}};
  });

  router.get("/{project_id}/plans/{plan_id}", [&](const Request& request) {
    return found("plan", open_test_cases(registry, request).get_plan_with_cases(request.param("plan_id")), NO_PLAN);
  });

  router.post("/{project_id}/plans", [&](const Request& request) {
    const Json fields = read_new_plan(request.json());
    return Json{{"success", true}, {"plan", open_test_cases(registry, request).create_test_plan(fields)}};
  });

  router.del("/{project_id}/plans/{plan_id}", [&](const Request& request) {
    return deleted(open_test_cases(registry, request).delete_test_plan(request.param("plan_id")), NO_PLAN);
  });
}

}  // namespace

void mount_testing_cases(http::RouteGroup router, const core::ProjectRegistry& registry) {
  mount_cases(router, registry);
  mount_plans(router, registry);

  router.del("/{project_id}/scripts/{script_id}", [&](const Request& request) {
    return deleted(open_test_cases(registry, request).delete_test_script(request.param("script_id")), "测试脚本不存在");
  });

  router.get("/{project_id}/changed-modules", [&](const Request& request) {
    return describe_changes(open_test_cases(registry, request, ErrorShape::success_flag));
  });
}

}  // namespace quorvin::api
