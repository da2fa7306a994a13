#pragma once

#include "pipeline/orchestration/project_state.h"

// Each selection reads project-meta.json afresh, and goes through its milestones in their order.
namespace quorvin::pipeline {

/// One entry of the project description's "milestones". A model wrote it, so any member may be missing or of any type.
class Milestone {
 public:
  explicit Milestone(Json record) : record_(std::move(record)) {}

  const Json& record() const { return record_; }

  /// Its key, which its features name too; empty when it has none.
  std::string domain() const { return json::display(record_, "domain"); }
  const Json& id() const { return json::at(record_, "id"); }
  const Json& name() const { return json::at(record_, "name"); }
  Json description() const { return json::value_or(record_, "description", ""); }
  /// The planner's estimate.
  std::int64_t feature_count(std::int64_t fallback = 0) const {
    return json::integer(record_, "feature_count", fallback);
  }
  const Json& depends_on() const { return json::array(record_, "depends_on"); }
  const Json& required_features() const { return json::array(record_, "required_features"); }
  const Json& smoke_tests() const { return json::array(record_, "smoke_tests"); }

  bool includes(const Feature& feature) const { return feature.milestone_domain() == domain(); }
  /// Those that belong to it.
  Features features_among(Features features) const;

 private:
  Json record_;
};

/// All that a project description lists.
inline std::vector<Milestone> milestones_in(const Json& meta) {
  const Json& records = json::array(meta, "milestones");
  return {records.begin(), records.end()};
}

/// Those that wait for their acceptance: each has features, and they all pass.
std::vector<Milestone> get_triggered_milestones(const Path& project_dir, const Features& features,
                                                const Domains& passed);
/// The first of these.
std::optional<Milestone> get_triggered_milestone(const Path& project_dir, const Features& features,
                                                 const Domains& passed);
/// The first of these that waits for the user rather than for a run: the one whose review is under way, and, unless a
/// development run goes on, any that no pause or stop held back. Those the run that goes on accepts itself.
std::optional<Milestone> get_milestone_awaiting_user(const Path& project_dir, const Features& features,
                                                     bool run_goes_on);

/// Those that can be worked on: they have not passed, and all that they depend on have.
std::vector<Milestone> get_available_milestones(const Path& project_dir, const Domains& passed);
/// The first of these.
std::optional<Milestone> get_active_milestone(const Path& project_dir, const Domains& passed);
/// The first of these that no agent has claimed.
std::optional<Milestone> get_next_unclaimed_milestone(const Path& project_dir, const Domains& passed,
                                                      const ProjectState::Claims& claims);

}  // namespace quorvin::pipeline
