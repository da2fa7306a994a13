#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "agent/runner/run_control.h"
#include "os/wait.h"
#include "pipeline/stores/features/feature.h"
#include "pipeline/stores/milestone_status.h"

namespace quorvin::pipeline {

enum class RunStatus { idle, initializing, running, paused, stopped, completed, failed };

std::string_view to_string(RunStatus status);

/// How far the features and the bug tasks of a project are.
struct Progress {
  std::int64_t feature_total = 0;
  std::int64_t feature_done = 0;
  std::int64_t bug_total = 0;
  std::int64_t bug_done = 0;

  std::int64_t total() const { return feature_total + bug_total; }
  std::int64_t done() const { return feature_done + bug_done; }
};

void to_json(Json& json, const Progress& progress);

/// The status of one run and the CLIs that work for it: what its agents obey. Every member may be called from any
/// thread.
class RunLane : public agent::RunControl {
 public:
  RunStatus status() const;
  void set_status(RunStatus status);
  /// Sets it only when it is one of `from`, so that nobody overwrites a pause or a stop unawares. True when it did.
  bool change_status(std::initializer_list<RunStatus> from, RunStatus to);
  /// Whether the status is "paused" or "stopped".
  bool should_stop() const { return order() != Order::proceed; }
  Order order() const override;
  /// When the status was last set, on a count that all lanes share; 0 before.
  std::uint64_t changed_at() const;
  /// When it last became "running" or "initializing", on the same count: when the run last went on.
  std::uint64_t went_on_at() const;
  /// For a resume in place: "paused" becomes "running". True when it did.
  virtual bool resume();

  void add_cli_pid(int pid) override;
  void remove_cli_pid(int pid) override;
  std::set<int> cli_pids() const;

 private:
  void record_change(RunStatus status);

  mutable std::mutex mutex_;
  RunStatus status_ = RunStatus::idle;
  std::uint64_t changed_at_ = 0;
  std::uint64_t went_on_at_ = 0;
  std::set<int> cli_pids_;
};

/// What is known of one project's development run; it lives in memory only. The run's loop, its agents and the routes
/// that control it share this object, and every member may be called from any thread. Its own lane is the development
/// run's; a bug fix beside it has a lane of its own.
class ProjectState : public RunLane {
  struct Totals {
    std::atomic<std::int64_t> sessions = 0;
    std::atomic<std::int64_t> tokens = 0;
  };
  /// First, for the members that refer to it. Shared with the states that take this one's place.
  const std::shared_ptr<Totals> totals_;

 public:
  /// From each parallel agent's id to the domain of the milestone that it has claimed.
  using Claims = std::map<std::string, std::string>;

  /// One agent's turn to check for a milestone and have it accepted. Waits for the others' turns, and is false when a
  /// stop request came first.
  class MilestoneTurn {
   public:
    MilestoneTurn(ProjectState& state, const std::stop_token& stop);
    MilestoneTurn(const MilestoneTurn&) = delete;
    ~MilestoneTurn();

    explicit operator bool() const { return taken_; }

   private:
    ProjectState& state_;
    bool taken_;
  };

  /// A milestone whose review holds the development run.
  struct Review {
    std::string domain;
    Json name;
    bool confirmed = false;  ///< By the user, whose word the run has yet to act on.
  };

  /// For as long as it lives, that milestone's review holds the run, until the run goes on: neither a resume in place
  /// nor a start changes what the review has made of it. It begins before the review is recorded, so that no
  /// confirmation from before counts for this one, unless it was of this milestone, and ends as the review lets the run
  /// go on, or by a stop; a pause after that is the user's to end.
  class ReviewScope {
   public:
    ReviewScope(ProjectState& state, std::string domain, Json name);
    ReviewScope(const ReviewScope&) = delete;
    ~ReviewScope();

   private:
    ProjectState& state_;
  };

  /// Begins idle, with the project's stored totals and passed milestones. A state that takes the place of another takes
  /// over its bug-fix lane, on which a fix may still be going, and the totals, to which that fix goes on adding through
  /// the state that it began with.
  ProjectState(std::string project_id, Path project_dir, const ProjectState* before = nullptr);

  const std::string& project_id() const { return project_id_; }
  const Path& project_dir() const { return project_dir_; }

  /// Reads both lists afresh; one that is damaged counts as empty.
  Progress get_progress() const;

  /// That of the bug-fix runs: neither the pause nor the end of the development run holds them up, nor do they undo
  /// its pause.
  RunLane& bug_fix_lane() const { return *bug_fix_lane_; }
  /// What the project is doing: while a development run goes on, that run's status, else the status set last.
  RunStatus shown_status(bool developing) const;

  /// The feature that was locked last.
  std::optional<FeatureId> current_feature_id() const;
  void set_current_feature_id(FeatureId id);

  Domains passed_domains() const;
  void add_passed_domain(const std::string& domain);

  Claims milestone_claims() const;
  void claim_milestone(const std::string& agent_id, const std::string& domain);

  /// The same as RunLane's, but not while a milestone's review holds the run.
  bool resume() override;
  /// None unless a review holds the run.
  std::optional<Review> milestone_review() const;
  // The signal that ends a milestone's review pause. It stays set until the next review begins.
  void signal_milestone_resume();
  /// False when the limit is reached first.
  bool wait_for_milestone_resume(const WaitLimit& limit);

  std::atomic<std::int64_t>& total_sessions = totals_->sessions;
  /// Unlike the stored total, with the initializer and the fix sessions.
  std::atomic<std::int64_t>& total_tokens = totals_->tokens;
  std::atomic<std::int64_t> current_session = 0;
  std::atomic<bool> cost_alert_sent = false;

 private:
  const std::string project_id_;
  const Path project_dir_;

  const std::shared_ptr<RunLane> bug_fix_lane_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<FeatureId> current_feature_id_;
  Domains passed_domains_;
  Claims milestone_claims_;
  std::optional<Review> review_;  ///< Whose `confirmed` is read from milestone_resumed_.
  std::uint64_t went_on_before_review_ = 0;
  bool milestone_resumed_ = false;
  bool milestone_turn_taken_ = false;

  /// With mutex_ held.
  bool is_held_for_review() const;
};

}  // namespace quorvin::pipeline
