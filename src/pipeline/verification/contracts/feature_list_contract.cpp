#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/text.h"
#include "pipeline/verification/contracts/contracts.h"
#include "pipeline/verification/plan_documents.h"

namespace quorvin::pipeline {
namespace {

constexpr std::array CATEGORIES = {"api", "functional", "test", "documentation", "e2e"};
constexpr std::array PRIORITIES = {"P0", "P1", "P2"};

/// From each id to those that it depends on, all as id_key() gives them.
using DependencyGraph = std::map<std::string, std::vector<std::string>>;

/// An id may be of any type. 3 and 3.0 are the same one, "3" is another.
std::string id_key(const Json& id) {
  const auto integer = json::as_integer(id);
  return integer ? std::to_string(*integer) : json::compact(id);
}

std::string place_of(std::size_t position, const Json& feature) {
  return fmt::format("features[{}] (id={})", position, displayed_id(feature));
}

std::string place_of_field(std::size_t position, std::string_view field) {
  return fmt::format("features[{}].{}", position, field);
}

void check_fields(std::size_t i, const Json& feature, ContractResult& result) {
  for (const char* field : REQUIRED_FEATURE_FIELDS) {
    if (feature.contains(field)) continue;
    result.add_error("REQUIRED_FIELD_MISSING", fmt::format("缺少必要字段: {}", field), place_of(i, feature));
  }
  const auto expect_array = [&](const char* rule_id, const char* field) {
    if (!feature.contains(field) || json::at(feature, field).is_array()) return;
    result.add_error(rule_id, fmt::format("{} 必须是数组，当前是 {}", field, type_name(json::at(feature, field))),
                     place_of_field(i, field));
  };
  expect_array("DEPENDS_ON_TYPE", "depends_on");
  if (feature.contains("steps") && !json::is_set(feature, "steps")) {
    result.add_error("STEPS_EMPTY", "steps 不能为空", place_of_field(i, "steps"));
  } else {
    expect_array("STEPS_TYPE", "steps");
  }
}

void check_choices(std::size_t i, const Json& feature, ContractResult& result) {
  const std::string category = json::display(json::at(feature, "category"));
  if (feature.contains("category") && !text::is_one_of(category, CATEGORIES)) {
    result.add_error("CATEGORY_INVALID",
                     fmt::format("category 值非法: {}，必须是 ['{}'] 之一", category, text::join(CATEGORIES, "', '")),
                     place_of_field(i, "category"));
  }
  const std::string priority = json::display(json::at(feature, "priority"));
  if (feature.contains("priority") && !text::is_one_of(priority, PRIORITIES)) {
    result.add_warning("PRIORITY_INVALID",
                       fmt::format("priority 值非标准: {}，建议使用 ['{}']", priority, text::join(PRIORITIES, "', '")),
                       place_of_field(i, "priority"));
  }
}

DependencyGraph dependency_graph(const Json& features) {
  DependencyGraph graph;
  for (const Json& feature : features) {
    if (!feature.contains("id")) continue;
    auto& dependencies = graph[id_key(json::at(feature, "id"))];
    std::ranges::transform(json::array(feature, "depends_on"), std::back_inserter(dependencies), id_key);
  }
  return graph;
}

/// A depth-first search that uses the graph up. Its path is on the heap, since a chain may be as long as the list.
bool has_cycle(DependencyGraph unexplored) {
  std::vector<std::string> path;
  std::set<std::string> on_path;
  const auto enter = [&](const std::string& id) {
    path.push_back(id);
    return on_path.insert(id).second;
  };

  while (!unexplored.empty()) {
    if (path.empty()) enter(unexplored.begin()->first);
    auto& dependencies = unexplored.at(path.back());
    if (dependencies.empty()) {
      unexplored.erase(path.back());
      on_path.erase(path.back());
      path.pop_back();
    } else {
      const std::string next = std::move(dependencies.back());
      dependencies.pop_back();
      if (unexplored.contains(next) && !enter(next)) return true;
    }
  }
  return false;
}

void check_dependencies(const Json& features, ContractResult& result) {
  const DependencyGraph graph = dependency_graph(features);
  if (has_cycle(graph)) result.add_error("CIRCULAR_DEPENDENCY", "依赖关系存在环，无法确定执行顺序");
  for (std::size_t i = 0; i < features.size(); ++i) {
    for (const Json& dependency : json::array(features[i], "depends_on")) {
      if (graph.contains(id_key(dependency))) continue;
      result.add_error("DEPENDENCY_NOT_FOUND", fmt::format("依赖的 feature id={} 不存在", json::display(dependency)),
                       place_of_field(i, "depends_on"));
    }
  }
}

void check_unique_ids(const Json& features, ContractResult& result) {
  std::set<std::string> seen;
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (!features[i].contains("id") || seen.insert(id_key(json::at(features[i], "id"))).second) continue;
    result.add_error("DUPLICATE_ID", fmt::format("Feature ID {} 重复", displayed_id(features[i])),
                     place_of_field(i, "id"));
  }
}

void check_milestone_domains(const Json& features, ContractResult& result) {
  const auto has_domain = [](const Json& feature) { return json::is_set(feature, "milestone_domain"); };
  if (std::ranges::none_of(features, has_domain)) return;
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (has_domain(features[i])) continue;
    result.add_warning("MISSING_MILESTONE_DOMAIN", "部分 feature 有 milestone_domain 但此 feature 缺少",
                       place_of(i, features[i]));
  }
}

}  // namespace

void FeatureListContract::check(const Json& document, ContractResult& result) const {
  if (!document.is_array()) return result.add_error("FEATURE_LIST_TYPE", "feature-list.json 必须是数组");
  for (std::size_t i = 0; i < document.size(); ++i) {
    const Json& feature = expect_object(document[i], fmt::format("features[{}]", i));
    check_fields(i, feature, result);
    check_choices(i, feature, result);
  }
  check_dependencies(document, result);
  check_unique_ids(document, result);
  check_milestone_domains(document, result);
}

}  // namespace quorvin::pipeline
