#include "pipeline/orchestration/project_state.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "pipeline/stores/dev_data.h"
#include "pipeline/stores/features/feature_list.h"

namespace quorvin::pipeline {
namespace {

constexpr std::array<std::string_view, 7> STATUS_NAMES = {"idle",    "initializing", "running", "paused",
                                                          "stopped", "completed",    "failed"};

Json percent_of(const Progress& progress) {
  if (progress.total() == 0) return 0;
  return text::round(static_cast<double>(progress.done()) / static_cast<double>(progress.total()) * 100, 1);
}

Features listed_bug_tasks(const Path& project_dir) {
  const Path file = FeatureList::bug_tasks_of(project_dir).file();
  return features_in(JsonStore(file, Json::array(), JsonStore::IfDamaged::read_empty).load());
}

}  // namespace

std::string_view to_string(RunStatus status) {
  return STATUS_NAMES.at(static_cast<std::size_t>(status));
}

void to_json(Json& json, const Progress& progress) {
  json = {{"total", progress.total()},
          {"done", progress.done()},
          {"percent", percent_of(progress)},
          {"feature_total", progress.feature_total},
          {"feature_done", progress.feature_done},
          {"bug_total", progress.bug_total},
          {"bug_done", progress.bug_done}};
}

ProjectState::MilestoneTurn::MilestoneTurn(ProjectState& state, const std::stop_token& stop) : state_(state) {
  std::unique_lock lock(state_.mutex_);
  taken_ = state_.changed_.wait(lock, stop, [&] { return !state_.milestone_turn_taken_; });
  if (taken_) state_.milestone_turn_taken_ = true;
}

ProjectState::MilestoneTurn::~MilestoneTurn() {
  if (!taken_) return;
  const std::lock_guard lock(state_.mutex_);
  state_.milestone_turn_taken_ = false;
  state_.changed_.notify_all();
}

ProjectState::ReviewScope::ReviewScope(ProjectState& state, std::string domain, Json name) : state_(state) {
  const std::lock_guard lock(state_.mutex_);
  // The user may have confirmed it while its acceptance ran, from the card of a review that a stop cut short.
  state_.milestone_resumed_ = state_.passed_domains_.contains(domain);
  state_.review_ = Review{.domain = std::move(domain), .name = std::move(name)};
  state_.went_on_before_review_ = state_.went_on_at();
}

ProjectState::ReviewScope::~ReviewScope() {
  const std::lock_guard lock(state_.mutex_);
  state_.review_.reset();
}

ProjectState::ProjectState(std::string project_id, Path project_dir, const ProjectState* before)
    : totals_(before ? before->totals_ : std::make_shared<Totals>()),
      project_id_(std::move(project_id)),
      project_dir_(std::move(project_dir)),
      bug_fix_lane_(before ? before->bug_fix_lane_ : std::make_shared<RunLane>()),
      passed_domains_(get_passed_domains(project_dir_)) {
  const DevTotals totals = get_current_stats(project_dir_);
  total_sessions = totals.total_sessions;
  total_tokens = totals.total_tokens;
}

Progress ProjectState::get_progress() const {
  const FeatureList::Tally features = FeatureList::features_of(project_dir_).tally();
  const Features bug_tasks = listed_bug_tasks(project_dir_);
  return {features.total, features.passing, std::ssize(bug_tasks), count_passing(bug_tasks)};
}

RunStatus RunLane::status() const {
  const std::lock_guard lock(mutex_);
  return status_;
}

void RunLane::set_status(RunStatus status) {
  const std::lock_guard lock(mutex_);
  record_change(status);
}

bool RunLane::change_status(std::initializer_list<RunStatus> from, RunStatus to) {
  const std::lock_guard lock(mutex_);
  if (std::ranges::find(from, status_) == from.end()) return false;
  record_change(to);
  return true;
}

RunLane::Order RunLane::order() const {
  const RunStatus now = status();
  if (now == RunStatus::paused) return Order::pause;
  return now == RunStatus::stopped ? Order::stop : Order::proceed;
}

std::uint64_t RunLane::changed_at() const {
  const std::lock_guard lock(mutex_);
  return changed_at_;
}

std::uint64_t RunLane::went_on_at() const {
  const std::lock_guard lock(mutex_);
  return went_on_at_;
}

bool RunLane::resume() {
  return change_status({RunStatus::paused}, RunStatus::running);
}

void RunLane::add_cli_pid(int pid) {
  const std::lock_guard lock(mutex_);
  cli_pids_.insert(pid);
}

void RunLane::remove_cli_pid(int pid) {
  const std::lock_guard lock(mutex_);
  cli_pids_.erase(pid);
}

std::set<int> RunLane::cli_pids() const {
  const std::lock_guard lock(mutex_);
  return cli_pids_;
}

void RunLane::record_change(RunStatus status) {
  static std::atomic<std::uint64_t> changes = 0;
  status_ = status;
  changed_at_ = ++changes;
  if (status == RunStatus::running || status == RunStatus::initializing) went_on_at_ = changed_at_;
}

RunStatus ProjectState::shown_status(bool developing) const {
  if (developing || bug_fix_lane_->changed_at() <= changed_at()) return status();
  return bug_fix_lane_->status();
}

std::optional<FeatureId> ProjectState::current_feature_id() const {
  const std::lock_guard lock(mutex_);
  return current_feature_id_;
}

void ProjectState::set_current_feature_id(FeatureId id) {
  const std::lock_guard lock(mutex_);
  current_feature_id_ = id;
}

Domains ProjectState::passed_domains() const {
  const std::lock_guard lock(mutex_);
  return passed_domains_;
}

void ProjectState::add_passed_domain(const std::string& domain) {
  const std::lock_guard lock(mutex_);
  passed_domains_.insert(domain);
}

ProjectState::Claims ProjectState::milestone_claims() const {
  const std::lock_guard lock(mutex_);
  return milestone_claims_;
}

void ProjectState::claim_milestone(const std::string& agent_id, const std::string& domain) {
  const std::lock_guard lock(mutex_);
  milestone_claims_[agent_id] = domain;
}

// Under the lock, so that a review which begins meanwhile comes after the resume, and its pause holds.
bool ProjectState::resume() {
  const std::lock_guard lock(mutex_);
  return !is_held_for_review() && RunLane::resume();
}

std::optional<ProjectState::Review> ProjectState::milestone_review() const {
  const std::lock_guard lock(mutex_);
  if (!is_held_for_review()) return std::nullopt;
  Review review = *review_;
  review.confirmed = milestone_resumed_;
  return review;
}

void ProjectState::signal_milestone_resume() {
  const std::lock_guard lock(mutex_);
  milestone_resumed_ = true;
  changed_.notify_all();
}

bool ProjectState::wait_for_milestone_resume(const WaitLimit& limit) {
  std::unique_lock lock(mutex_);
  return limit.wait(changed_, lock, [&] { return milestone_resumed_; });
}

// Until the run goes on, which only the review lets it do meanwhile. A pause that comes after that, while the review's
// scope is still ending, is the user's own, and a resume must end it.
bool ProjectState::is_held_for_review() const {
  return review_ && went_on_at() == went_on_before_review_;
}

}  // namespace quorvin::pipeline
