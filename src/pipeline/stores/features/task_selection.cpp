#include "pipeline/stores/features/task_selection.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

namespace quorvin::pipeline {
namespace {

constexpr int LOWEST_PRIORITY = 999;
constexpr std::array<std::string_view, 3> NAMED_PRIORITIES = {"P0", "P1", "P2"};

double rank_of(const Json& priority) {
  const auto* const named = std::ranges::find(NAMED_PRIORITIES, json::as_text(priority).value_or(""));
  if (named != NAMED_PRIORITIES.end()) return static_cast<double>(named - NAMED_PRIORITIES.begin());
  return json::as_number(priority).value_or(LOWEST_PRIORITY);
}

bool is_ready(const Feature& feature, const FeatureIds& completed) {
  // A session finds its feature again by the id. All those that are no number read as 0, so once one of them passed,
  // every session on another would count as a success, and the run would never pause.
  if (!as_feature_id(json::at(feature.record(), "id"))) return false;
  return !feature.passes() && std::ranges::all_of(feature.depends_on(), [&](const Json& dependency) {
    const auto id = as_feature_id(dependency);
    return id && completed.contains(*id);
  });
}

/// Keeps only the features of that domain, provided that there are any.
bool narrow_to_domain(Features& features, const std::optional<std::string>& domain) {
  const auto is_outside = [&](const Feature& feature) { return feature.milestone_domain() != domain; };
  if (std::ranges::all_of(features, is_outside)) return false;
  std::erase_if(features, is_outside);
  return true;
}

void drop_locked(Features& features, const FeatureIds& locked) {
  std::erase_if(features, [&](const Feature& feature) { return locked.contains(feature.id()); });
}

std::string title_of(const Feature& feature) {
  return fmt::format("#{}: {}", feature.id(), feature.description());
}

class DependencyGraph {
 public:
  explicit DependencyGraph(const Features& features) {
    for (const Feature& feature : features) nodes_.try_emplace(feature.id());
    for (const Feature& feature : features) link(feature);
    resolve();
  }

  /// Those that name no feature.
  const std::vector<std::string>& missing_dependencies(FeatureId id) const { return nodes_.at(id).missing; }
  bool depends_on_itself(FeatureId id) const { return nodes_.at(id).depends_on_itself; }
  /// Whether it lies on a cycle, or its dependencies lead into one.
  bool has_circular_dependency(FeatureId id) const { return nodes_.at(id).unresolved > 0; }

 private:
  struct Node {
    std::size_t unresolved = 0;  ///< How many of its dependencies are not yet known to be free of cycles.
    std::vector<Node*> dependents;
    std::vector<std::string> missing;
    bool depends_on_itself = false;
  };

  void link(const Feature& feature) {
    Node& node = nodes_.at(feature.id());
    for (const Json& dependency : feature.depends_on()) {
      const auto id = as_feature_id(dependency);
      const auto target = id ? nodes_.find(*id) : nodes_.end();
      if (target == nodes_.end()) {
        node.missing.push_back(json::display(dependency));
        continue;
      }
      target->second.dependents.push_back(&node);
      ++node.unresolved;
      if (&target->second == &node) node.depends_on_itself = true;
    }
  }

  // A topological sort, which gets to every node but those that wait for a cycle.
  void resolve() {
    std::vector<Node*> resolved;
    for (auto& [id, node] : nodes_) {
      if (node.unresolved == 0) resolved.push_back(&node);
    }
    while (!resolved.empty()) {
      const Node* node = resolved.back();
      resolved.pop_back();
      for (Node* dependent : node->dependents) {
        if (--dependent->unresolved == 0) resolved.push_back(dependent);
      }
    }
  }

  std::unordered_map<FeatureId, Node> nodes_;
};

}  // namespace

Features get_executable_features(const Features& features) {
  const FeatureIds completed = completed_ids(features);
  std::multimap<std::pair<double, FeatureId>, const Feature*> ordered;
  for (const Feature& feature : features) {
    if (is_ready(feature, completed)) ordered.emplace(std::pair(rank_of(feature.priority()), feature.id()), &feature);
  }
  Features ready;
  for (const auto& [order, feature] : ordered) ready.push_back(*feature);
  return ready;
}

Selection get_next_feature_for_agent(const Features& features, const FeatureIds& locked, std::string_view agent_id,
                                     const std::optional<std::string>& active_domain) {
  Features ready = get_executable_features(features);
  if (ready.empty()) return {std::nullopt, "没有可执行的任务"};

  const bool has_milestone = active_domain && !active_domain->empty();
  if (has_milestone && !narrow_to_domain(ready, active_domain)) narrow_to_domain(ready, std::nullopt);
  drop_locked(ready, locked);
  if (ready.empty()) {
    return {std::nullopt, fmt::format("所有可执行任务都已被其他 agent 锁定（共 {} 个）", locked.size())};
  }

  const auto interrupted = std::ranges::find(ready, FeatureStatus::in_progress, &Feature::status);
  if (interrupted != ready.end()) {
    return {*interrupted, fmt::format("[Agent {}] 恢复执行 {}", agent_id, title_of(*interrupted))};
  }
  const Feature& next = ready.front();
  const std::string priority = json::display(next.priority(LOWEST_PRIORITY));
  return {next, fmt::format("[Agent {}] 选择 {} (priority={})", agent_id, title_of(next), priority)};
}

Selection get_next_feature_for_parallel_agent(const Features& features, const FeatureIds& locked,
                                              std::string_view agent_id, const std::optional<std::string>& own_domain,
                                              const std::set<std::string>& passed_domains) {
  Features ready = get_executable_features(features);
  drop_locked(ready, locked);

  const auto own = std::ranges::find(ready, own_domain, &Feature::milestone_domain);
  if (own != ready.end()) return {*own, fmt::format("[{}] 本里程碑任务 {}", agent_id, title_of(*own))};

  for (const Feature& feature : ready) {
    const auto domain = feature.milestone_domain();
    if (domain && passed_domains.contains(*domain)) continue;
    return {feature, fmt::format("[{}] 跨里程碑抢任务 {}", agent_id, title_of(feature))};
  }
  return {std::nullopt, fmt::format("[{}] 无可执行任务", agent_id)};
}

std::vector<std::string> validate_dependencies(const Features& features) {
  const DependencyGraph graph(features);
  std::vector<std::string> errors;
  for (const Feature& feature : features) {
    const FeatureId id = feature.id();
    for (const std::string& missing : graph.missing_dependencies(id)) {
      errors.push_back(fmt::format("Feature #{} 依赖不存在的 feature #{}", id, missing));
    }
    if (graph.depends_on_itself(id)) errors.push_back(fmt::format("Feature #{} 不能依赖自己", id));
    if (graph.has_circular_dependency(id)) errors.push_back(fmt::format("Feature #{} 存在循环依赖", id));
  }
  return errors;
}

}  // namespace quorvin::pipeline
