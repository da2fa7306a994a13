#include "pipeline/orchestration/milestones/milestone.h"

#include <algorithm>

#include "core/projects/project_meta.h"

namespace quorvin::pipeline {
namespace {

std::vector<Milestone> open_milestones(const Path& project_dir, const Domains& passed) {
  std::vector<Milestone> open = milestones_in(core::load_project_meta(project_dir));
  std::erase_if(open, [&](const Milestone& milestone) { return passed.contains(milestone.domain()); });
  return open;
}

std::optional<Milestone> first_of(const std::vector<Milestone>& milestones, auto wanted) {
  const auto found = std::ranges::find_if(milestones, wanted);
  return found == milestones.end() ? std::nullopt : std::optional(*found);
}

}  // namespace

Features Milestone::features_among(Features features) const {
  std::erase_if(features, [this](const Feature& feature) { return !includes(feature); });
  return features;
}

std::vector<Milestone> get_triggered_milestones(const Path& project_dir, const Features& features,
                                                const Domains& passed) {
  std::vector<Milestone> triggered = open_milestones(project_dir, passed);
  std::erase_if(triggered, [&](const Milestone& milestone) {
    const Features own = milestone.features_among(features);
    return milestone.domain().empty() || own.empty() || !std::ranges::all_of(own, &Feature::passes);
  });
  return triggered;
}

std::optional<Milestone> get_triggered_milestone(const Path& project_dir, const Features& features,
                                                 const Domains& passed) {
  const std::vector<Milestone> triggered = get_triggered_milestones(project_dir, features, passed);
  return triggered.empty() ? std::nullopt : std::optional(triggered.front());
}

std::optional<Milestone> get_milestone_awaiting_user(const Path& project_dir, const Features& features,
                                                     bool run_goes_on) {
  const MilestoneStatus status = load_milestone_status(project_dir);
  return first_of(get_triggered_milestones(project_dir, features, status.passed_domains), [&](const Milestone& one) {
    const std::string domain = one.domain();
    return domain == status.pending_review_domain || (!run_goes_on && !status.held_back_domains.contains(domain));
  });
}

std::vector<Milestone> get_available_milestones(const Path& project_dir, const Domains& passed) {
  std::vector<Milestone> milestones = open_milestones(project_dir, passed);
  const auto has_passed = [&](const Json& domain) { return passed.contains(json::display(domain)); };
  std::erase_if(milestones, [&](const Milestone& one) { return !std::ranges::all_of(one.depends_on(), has_passed); });
  return milestones;
}

std::optional<Milestone> get_active_milestone(const Path& project_dir, const Domains& passed) {
  const std::vector<Milestone> available = get_available_milestones(project_dir, passed);
  return available.empty() ? std::nullopt : std::optional(available.front());
}

std::optional<Milestone> get_next_unclaimed_milestone(const Path& project_dir, const Domains& passed,
                                                      const ProjectState::Claims& claims) {
  return first_of(get_available_milestones(project_dir, passed), [&](const Milestone& milestone) {
    const std::string domain = milestone.domain();
    return !domain.empty() && std::ranges::none_of(claims, [&](const auto& claim) { return claim.second == domain; });
  });
}

}  // namespace quorvin::pipeline
