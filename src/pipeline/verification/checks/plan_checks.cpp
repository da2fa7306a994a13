#include <algorithm>

#include "base/regex.h"
#include "core/ports/allocation.h"
#include "core/projects/feature_file.h"
#include "core/projects/project_meta.h"
#include "pipeline/verification/checks/checks.h"
#include "pipeline/verification/plan_documents.h"

namespace quorvin::pipeline {
namespace {

/// None, and the check has failed, for a file that is missing or no JSON.
std::optional<Json> read_required(Check& check, const Path& file) {
  if (!files::exists(file)) {
    check.result.name = fmt::format("{} 存在性", file.filename());
    check.fail("{} 不存在", file.filename());
    return std::nullopt;
  }
  try {
    return read_strict_json(file);
  } catch (const json::ParseError& error) {
    check.fail("JSON 格式错误: {}", error.what());
    return std::nullopt;
  }
}

void check_feature(Check& check, std::size_t position, const Json& feature) {
  for (const char* field : REQUIRED_FEATURE_FIELDS) {
    if (feature.contains(field)) continue;
    check.fail("Feature {} (id={}): 缺少字段 '{}'", position, displayed_id(feature), field);
  }
  if (const Json& depends_on = json::at(feature, "depends_on");
      feature.contains("depends_on") && !depends_on.is_array()) {
    check.fail("Feature {}: depends_on 必须是数组，当前是 {}", position, type_name(depends_on));
  }
  if (feature.contains("steps") && !json::is_set(feature, "steps")) check.fail("Feature {}: steps 不能为空", position);
}

void check_declared_ports(Check& check, const Json& declared, const Json& allocated) {
  if (!declared.is_structured()) return;
  for (const auto& [key, value] : declared.items()) {
    const std::string service = declared.is_object() ? key : json::display(value);
    if (!allocated.contains(service)) {
      check.fail("project-meta.json 声明了服务 '{}'，但 allocated-ports.json 中缺少对应端口分配", service);
    }
  }
}

void check_smoke_test_port(Check& check, const std::string& url, const Json& allocated) {
  static const Regex local_port(R"(localhost:0*([0-9]+))");
  const auto match = local_port.search(url);
  if (!match) return;
  const std::string& port = (*match)[1];
  const auto is_that_port = [&](const Json& value) {
    return value.is_number_integer() && json::display(value) == port;
  };
  if (std::ranges::none_of(allocated, is_that_port)) check.fail("smoke_test 使用了未分配端口 {}: {}", port, url);
}

std::optional<std::string_view> business_keyword_in(std::string_view description) {
  constexpr std::string_view USER_MANAGEMENT = "用户管理";
  const std::string lowered = text::lower(description);
  for (const char* keyword : BUSINESS_KEYWORDS) {
    if (text::contains(lowered, text::lower(keyword))) return keyword;
  }
  return text::contains(lowered, USER_MANAGEMENT) ? std::optional(USER_MANAGEMENT) : std::nullopt;
}

}  // namespace

void check_project_meta(Check& check) {
  const auto meta = read_required(check, core::project_meta_path(check.project_dir));
  if (!meta) return;
  for (const char* field : REQUIRED_META_FIELDS) {
    if (!meta->contains(field)) check.fail("缺少必要字段: {}", field);
  }
}

void check_feature_list(Check& check) {
  const auto features = read_required(check, core::feature_list_path(check.project_dir));
  if (!features) return;
  if (!features->is_array()) return check.fail("feature-list.json 必须是数组");
  for (std::size_t i = 0; i < features->size(); ++i) check_feature(check, i, expect_object((*features)[i], "feature"));
}

void check_port_consistency(Check& check) {
  if (check.skip_without(core::allocated_ports_path(check.project_dir))) return;
  const Json allocated = check.allocated_ports();
  if (!files::exists(core::project_meta_path(check.project_dir))) return;

  const Json meta = read_strict_meta(check.project_dir);
  check_declared_ports(check, json::at(meta, "ports"), allocated);
  for (const Json& milestone : milestones_of(meta)) {
    for (const Json& test : smoke_tests_of(milestone)) {
      check_smoke_test_port(check, json::display(test, "url"), allocated);
    }
  }
}

void check_first_milestone_scope(Check& check) {
  const Json features = read_strict_json(core::feature_list_path(check.project_dir));
  for (const Json& feature : expect_objects(features, "feature-list.json")) {
    if (json::text(feature, "milestone_domain") != "Milestone 1") continue;
    const std::string description = json::display(feature, "description");
    if (const auto keyword = business_keyword_in(description)) {
      check.fail("Milestone 1 不应包含业务逻辑。Feature {}: '{}' 包含关键词 '{}'。{}", displayed_id(feature),
                 description, *keyword, FIRST_MILESTONE_SCOPE);
    }
  }
}

}  // namespace quorvin::pipeline
