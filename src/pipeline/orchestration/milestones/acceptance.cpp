#include "pipeline/orchestration/milestones/acceptance.h"

#include "core/logging/logger.h"
#include "core/projects/project_config.h"
#include "pipeline/orchestration/checks/fix_prompts.h"
#include "pipeline/orchestration/checks/stage.h"
#include "pipeline/orchestration/milestones/checkpoint.h"
#include "pipeline/orchestration/milestones/service_launcher.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestration.milestone");

/// How the gate's two rounds differ when it fails.
struct GateRound {
  std::string_view title;
  std::string_view fix_stage;
  bool reports_failed_fix;
};

constexpr GateRound FIRST_ROUND{"验证前检查", "before_milestone", true};
constexpr GateRound FINAL_ROUND{"最终验证", "before_milestone_final", false};

class Acceptance {
 public:
  Acceptance(const Run& run, const Milestone& milestone)
      : run_(run), milestone_(milestone), domain_(milestone.domain()), stage_(stage_named("before_milestone")) {}

  bool carry_out() const {
    if (!launch_services()) return false;
    stage_.emit("validation_start");
    run_gate(FIRST_ROUND);
    evaluate();
    const GateResult gate = run_gate(FINAL_ROUND);

    Json passed = {{"milestone_domain", domain_}, {"milestone_id", milestone_.id()}};
    if (core::ProjectConfig(run_.project_dir()).execution_mode() == core::ExecutionMode::milestone_review) {
      await_review(gate);
      mark_passed();
      run_.emit("milestone_resumed", std::move(passed));
    } else {
      mark_passed();
      passed["milestone_name"] = milestone_.name();
      run_.emit("milestone_validation_success", std::move(passed));
    }
    return true;
  }

 private:
  Stage stage_named(std::string_view name) const { return {run_, name, {{"milestone", domain_}}}; }

  bool launch_services() const {
    const auto error = ensure_service_ready(run_).error;
    if (!error) return true;
    logger.error("里程碑 {} 的服务未能启动: {}", domain_, *error);
    run_.emit("service_launch_failed", {{"milestone", domain_}, {"error", error}});
    return false;
  }

  GateResult verify() const {
    return run_.unless_cancelled(
        run_.services().stage_gate.verify_before_milestone(run_.project_dir(), milestone_.record(), run_.stop()));
  }

  /// With one fix session when it fails. Returns the last result.
  GateResult run_gate(const GateRound& round) const {
    GateResult gate = verify();
    if (gate.passed()) {
      stage_.emit("validation_passed");
      return gate;
    }
    stage_.emit_failure(gate);

    const Stage fix = stage_named(round.fix_stage);
    fix.emit("validation_fix_start", {{"issues", gate.all_issues()}});
    try {
      run_.run_fix_session(milestone_fix_prompt(gate, milestone_, round.title));
    } catch (const std::exception& error) {
      logger.error("里程碑 {} 自动修复失败: {}", domain_, error.what());
      if (round.reports_failed_fix) fix.emit("validation_fix_failed", {{"error", error.what()}});
      return gate;
    }
    gate = verify();
    if (gate.passed()) {
      fix.emit("validation_fix_passed");
    } else {
      fix.emit("validation_fix_incomplete", {{"remaining_issues", gate.all_issues()}});
    }
    return gate;
  }

  void evaluate() const {
    stage_.emit("evaluation_start");
    Features completed = milestone_.features_among(run_.feature_list().load());
    std::erase_if(completed, std::not_fn(&Feature::passes));
    stage_.emit_verdict(run_.unless_cancelled(run_.services().independent_evaluator.evaluate_milestone(
        run_.project_dir(), milestone_.record(), completed, run_.project_id(), run_.stop())));
  }

  /// Silence counts as consent, so that a run which was left alone overnight goes on. Until then the review holds the
  /// run: neither a resume nor a start ends its pause.
  void await_review(const GateResult& gate) const {
    const ProjectState::ReviewScope review(run_.state(), domain_, milestone_.name());
    set_pending_review(run_.project_dir(), domain_);
    Json checkpoint = run_.unless_cancelled(describe_checkpoint(run_.project_dir(), milestone_, gate, run_.stop()));
    run_.emit("milestone_checkpoint", std::move(checkpoint));
    run_.announce(RunStatus::paused);

    const WaitLimit limit(run_.stop(), run_.services().timing.review_limit);
    if (!run_.unless_cancelled(run_.state().wait_for_milestone_resume(limit))) {
      logger.warning("里程碑 {} 等待确认超时，自动继续", domain_);
    }
    run_.announce(RunStatus::running);
  }

  void mark_passed() const {
    mark_milestone_passed(run_.project_dir(), domain_);
    run_.state().add_passed_domain(domain_);
  }

  const Run& run_;
  const Milestone& milestone_;
  const std::string domain_;
  const Stage stage_;
};

/// None while the run is held or ending: the milestone waits for the run to go on.
std::optional<Milestone> triggered_milestone(const Run& run) {
  if (run.lane().should_stop() || run.stop().stop_requested()) return std::nullopt;
  return get_triggered_milestone(run.project_dir(), run.feature_list().load(), run.state().passed_domains());
}

}  // namespace

bool validate_milestone(const Run& run, const Milestone& milestone) {
  return Acceptance(run, milestone).carry_out();
}

void accept_triggered_milestone(const Run& run) {
  if (const auto milestone = triggered_milestone(run)) validate_milestone(run, *milestone);
}

void accept_triggered_milestones(const Run& run, const std::function<void()>& after_each) {
  // The list is read again each time: a review pause gives the other agents time to finish features. Their CLIs may
  // be writing it just then, so a damaged one counts as empty, and the agent's session still counts.
  while (const auto milestone = triggered_milestone(run)) {
    const bool passed = validate_milestone(run, *milestone);
    if (after_each) after_each();
    if (!passed) return;
  }
}

void hold_back_triggered_milestones(const Run& run) {
  if (!run.lane().should_stop() && !run.stop().stop_requested()) return;
  try {
    const MilestoneStatus status = load_milestone_status(run.project_dir());
    Domains held;
    for (const Milestone& milestone :
         get_triggered_milestones(run.project_dir(), run.feature_list().load(), status.passed_domains)) {
      if (milestone.domain() != status.pending_review_domain) held.insert(milestone.domain());
    }
    if (!held.empty()) hold_back_milestones(run.project_dir(), held);
  } catch (const std::exception& error) {
    logger.warning("未能记下项目 {} 被搁置的里程碑: {}", run.project_id(), error.what());
  }
}

}  // namespace quorvin::pipeline
