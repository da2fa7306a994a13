#include "pipeline/orchestration/loops/serial_loops.h"

#include "core/logging/logger.h"
#include "pipeline/orchestration/checks/after_coder.h"
#include "pipeline/orchestration/milestones/acceptance.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestration.engine");

}  // namespace

bool SerialLoop::prepare() {
  begin_afresh();
  run_.feature_list().tally_strictly();  // A damaged list ends the run before any milestone is looked at.
  accept_triggered_milestones(run_);     // Those that earlier runs completed; one kept open is left to the sessions.
  return true;
}

CoderResult SerialLoop::code() {
  CoderOptions options;
  const auto active = get_active_milestone(run_.project_dir(), run_.state().passed_domains());
  if (active && !active->domain().empty()) options.milestone_domain = active->domain();
  return run_coder(run_.agent_context(), run_.feature_list(), options);
}

bool StartLoop::prepare() {
  if (!initialize_if_new(run_, brief_)) return false;
  session_ = run_.state().current_session;
  return SerialLoop::prepare();
}

void StartLoop::check(const CoderResult& result) {
  check_after_coder(run_, result.features_completed.front());
}

void StartLoop::review(const CoderResult&) {
  accept_triggered_milestone(run_);
}

bool StartLoop::is_last(const CoderResult& result) const {
  const Progress now = progress();
  const std::int64_t open = now.total() - now.done();
  if (open > 0 && was_idle(result)) {
    logger.warning("Session {} 未消耗 token 且无任务完成: attempted_feature_id={}, 剩余 {} 项", session_,
                   json::display(Json(result.attempted_feature_id)), open);
  }
  return open <= 0;
}

void StartLoop::on_cancelled() {
  run_.set_status(RunStatus::stopped);
}

bool ResumeLoop::prepare() {
  if (!run_.feature_list().exists()) {
    throw std::runtime_error("项目还没有开发计划（没有 .delvare/feature-list.json），请先生成功能列表，再开始执行");
  }
  return check_unchecked_initialization(run_) && SerialLoop::prepare();
}

void ResumeLoop::review(const CoderResult& result) {
  if (!result.features_completed.empty()) accept_triggered_milestone(run_);
}

}  // namespace quorvin::pipeline
