#include "pipeline/planning/planning_job.h"

#include "workspace/guidance/claude_md.h"

namespace quorvin::pipeline {

CostInfo& CostInfo::operator+=(const CostInfo& call) {
  input_tokens += call.input_tokens;
  output_tokens += call.output_tokens;
  total_cost_usd += call.total_cost_usd;
  if (!call.model.empty()) model = call.model;
  return *this;
}

void PlanningJob::emit(std::string_view type, Json data) const {
  if (on_event) on_event({{"type", type}, {"data", std::move(data)}});
}

void PlanningJob::throw_if_stopped() const {
  if (stopped()) throw PlanningCancelled();
}

double PlanningJob::report_cost(const CostInfo& cost, std::string_view agent_type) const {
  core::Pricing& pricing = services.agents.pricing;
  const core::TokenCounts tokens{.input = cost.input_tokens, .output = cost.output_tokens};
  const double cost_usd =
      cost.total_cost_usd != 0 ? cost.total_cost_usd : pricing.calculate_cost(cost.model, tokens, stop);
  emit("agent_stats", {{"input_tokens", cost.input_tokens},
                       {"output_tokens", cost.output_tokens},
                       {"tokens_used", cost.tokens_used()},
                       {"cost_usd", cost_usd},
                       {"currency", pricing.get_currency(cost.model)},
                       {"exchange_rate", pricing.yuan_per_dollar(stop)},
                       {"model", cost.model},
                       {"provider", cost.provider},
                       {"agent_type", agent_type}});
  return cost_usd;
}

void PlanningJob::regenerate_claude_md(std::string_view verb) const {
  try {
    workspace::generate_claude_md(project_dir);
    log.info("CLAUDE.md 已{}", verb);
  } catch (const std::exception& error) {
    log.warning("CLAUDE.md {}失败: {}", verb, error.what());
  }
}

}  // namespace quorvin::pipeline
