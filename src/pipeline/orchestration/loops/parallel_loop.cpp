#include "pipeline/orchestration/loops/parallel_loop.h"

#include <future>

#include "base/json_merge.h"
#include "core/logging/logger.h"
#include "core/logging/trace_context.h"
#include "pipeline/orchestration/milestones/acceptance.h"
#include "pipeline/stores/features/feature_lock.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.orchestration.engine");

std::string agent_name(int number) {
  return fmt::format("agent_{}", number);
}

}  // namespace

bool ParallelLoop::prepare() {
  if (!initialize_if_new(run_, brief_)) return false;
  session_ = run_.state().current_session;
  run_.announce(RunStatus::running);
  run_.emit("parallel_mode",
            {{"max_parallel", max_parallel_}, {"message", fmt::format("启动 {} 个并行 agents", max_parallel_)}});
  accept_triggered_milestones(run_);  // Those that earlier runs completed, so that the claims go to open ones.
  for (int number = 0; number < max_parallel_; ++number) claim_next_milestone(agent_name(number));
  return true;
}

CoderResult ParallelLoop::code() {
  FeatureLock(run_.project_dir()).cleanup_expired_locks();

  std::vector<std::future<CoderResult>> agents;
  agents.reserve(static_cast<std::size_t>(max_parallel_));
  for (int number = 0; number < max_parallel_; ++number) {
    agents.push_back(std::async(std::launch::async, [this, number, context = core::current_context()] {
      const core::ContextScope scope(context);
      return run_parallel_agent(agent_name(number));
    }));
  }

  CoderResult pass;
  for (auto& agent : agents) {
    const CoderResult result = agent.get();
    pass.tokens_used += result.tokens_used;
    pass.cost_usd += result.cost_usd;
    std::ranges::copy(result.features_completed, std::back_inserter(pass.features_completed));
  }
  return pass;
}

// The agents' failures aren't told apart by feature, so it is the passes without progress that count.
bool ParallelLoop::check_consecutive_failure(const CoderResult&) {
  if (consecutive_no_progress_ < max_retries_) return false;
  pause_for_retries(
      {{"feature_id", nullptr}, {"retries", consecutive_no_progress_}, {"max_retries", max_retries_}, {"summary", ""}},
      fmt::format("并行模式连续 {} 轮无任务完成，项目已暂停", consecutive_no_progress_));
  return true;
}

CoderResult ParallelLoop::run_parallel_agent(const std::string& agent_id) const {
  CoderResult result{.success = false};
  try {
    result = run_session_of(agent_id);
    if (!result.features_completed.empty()) {
      const ProjectState::MilestoneTurn turn(run_.state(), run_.stop());
      if (turn) accept_triggered_milestones(run_, [&] { claim_next_milestone(agent_id); });
    }
  } catch (const Cancelled&) {
    // The run ends after the pass.
  } catch (const agent::CLIAPIError& error) {
    logger.error("[{}] 模型错误: {}", agent_id, error.message);
    run_.report_api_error(error, {{"agent_id", agent_id}});
  } catch (const agent::CliRefused&) {
    throw;  // It refuses every agent alike, and no further round mends it: the run ends, as a serial one does.
  } catch (const std::exception& error) {
    if (!run_.stop().stop_requested()) {  // What fails for being cut short is no failure of the agent.
      logger.exception(error, "[{}] 执行失败", agent_id);
      run_.emit("agent_error", {{"agent_id", agent_id}, {"error", error.what()}});
    }
  }
  return result;
}

CoderResult ParallelLoop::run_session_of(const std::string& agent_id) const {
  AgentContext context = run_.agent_context();
  context.on_event = [&agent_id, publish = run_.on_event()](const Json& event) {
    publish(json::merged(event, {{"agent_id", agent_id}}));
  };
  CoderOptions options{.agent_id = agent_id, .parallel = true, .passed_domains = run_.state().passed_domains()};
  const auto claims = run_.state().milestone_claims();
  if (const auto claim = claims.find(agent_id); claim != claims.end()) options.milestone_domain = claim->second;
  return run_coder(context, run_.feature_list(), options);
}

void ParallelLoop::claim_next_milestone(const std::string& agent_id) const {
  ProjectState& state = run_.state();
  const auto next = get_next_unclaimed_milestone(run_.project_dir(), state.passed_domains(), state.milestone_claims());
  if (!next) return;
  state.claim_milestone(agent_id, next->domain());
  logger.info("[{}] 认领里程碑: {}", agent_id, next->domain());
}

}  // namespace quorvin::pipeline
