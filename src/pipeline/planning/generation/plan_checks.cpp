#include "pipeline/planning/generation/plan_checks.h"

#include <algorithm>

#include "base/text.h"
#include "core/ports/services.h"
#include "pipeline/planning/plan_log.h"

namespace quorvin::pipeline {
namespace {

std::string domain_of(const Feature& feature) {
  return feature.milestone_domain().value_or("");
}

void assign_if_missing(Feature& feature, const std::string& domain) {
  if (domain_of(feature).empty()) feature.set("milestone_domain", domain);
}

}  // namespace

Problems check_project_meta(const Json& meta) {
  const auto milestones = milestones_in(meta);
  Problems problems;
  if (milestones.empty()) problems.emplace_back("milestones 为空");
  for (const char* member : {"tech_stack", "architecture"}) {
    if (!json::is_set(meta, member)) problems.push_back(fmt::format("缺少 {}", member));
  }

  // A program that serves nothing has nothing to smoke-test over HTTP.
  const bool needs_smoke_tests = !core::declares_no_services(meta);
  Domains seen;
  for (std::size_t i = 0; i < milestones.size(); ++i) {
    const std::string domain = milestones[i].domain();
    if (domain.empty()) {
      problems.push_back(fmt::format("Milestone #{}: 缺少 domain", i));
    } else if (!seen.insert(domain).second) {
      problems.push_back(fmt::format("Milestone #{}: domain '{}' 重复", i, domain));
    }
    if (!json::is_set(milestones[i].name())) problems.push_back(fmt::format("Milestone #{}: 缺少 name", i));
    if (needs_smoke_tests && milestones[i].smoke_tests().empty())
      problems.push_back(fmt::format("Milestone #{} ({}): 缺少 smoke_tests", i, domain));
  }
  return problems;
}

Problems check_features(const Features& features, const std::vector<std::string>& valid_domains) {
  Problems problems;
  for (const Feature& feature : features) {
    const auto report = [&](std::string_view problem) {
      problems.push_back(fmt::format("Feature #{}: {}", json::display(feature.record(), "id", "?"), problem));
    };
    if (feature.description().empty()) report("缺少 description");
    if (const std::string domain = domain_of(feature); domain.empty()) {
      report("缺少 milestone_domain");
    } else if (!text::is_one_of(domain, valid_domains)) {
      report(fmt::format("milestone_domain '{}' 不在 project-meta 里程碑中 {}", domain, listed(valid_domains)));
    }
  }
  return problems;
}

std::size_t count_without_valid_domain(const Features& features, const std::vector<std::string>& valid_domains) {
  return std::ranges::count_if(
      features, [&](const Feature& feature) { return !text::is_one_of(domain_of(feature), valid_domains); });
}

Problems assign_milestone_domains(Features& features, const std::vector<Milestone>& milestones) {
  Problems warnings;
  auto next = features.begin();
  for (const Milestone& milestone : milestones) {
    std::int64_t wanted = milestone.feature_count();
    for (; wanted > 0 && next != features.end(); --wanted) assign_if_missing(*next++, milestone.domain());
    if (wanted > 0) {
      warnings.push_back(fmt::format("⚠️ 里程碑 {} 预估 {} 个 feature，但实际生成的 features 不足",
                                     milestone.domain(), milestone.feature_count()));
    }
  }
  if (next != features.end()) {
    warnings.push_back(fmt::format(
        "⚠️ 有 {} 个 features 未分配到里程碑（标记为 unassigned），请在前端手动分配",
        features.end() - next));
  }
  for (; next != features.end(); ++next) assign_if_missing(*next, "unassigned");
  return warnings;
}

}  // namespace quorvin::pipeline
