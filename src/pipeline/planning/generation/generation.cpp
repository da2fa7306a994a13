#include "pipeline/planning/generation/generation.h"

#include "agent/runner/runner.h"
#include "base/text.h"
#include "pipeline/planning/generation/generation_prompts.h"
#include "pipeline/planning/generation/plan_generator.h"
#include "workspace/product/summary.h"

namespace quorvin::pipeline {

std::string Generation::analyze() const {
  const auto on_event = [this, log = job.log.within("phase1")](const Json& event) {
    log.debug("CLI 事件: " + json::text(event, "type"), {{"event", event}});
    if (job.on_event) job.on_event(event);
  };

  std::string advice;
  job.emit("phase_change", {{"phase", "analyzing"}});
  try {
    const PlanPrompt prompt = build_analysis_prompt(job.project_dir, data, hint);
    agent::CLIAgentRunner runner(
        job.services.agents,
        {.project_dir = job.project_dir, .on_event = on_event, .provider_instance_id = job.provider_instance_id});
    job.log.info("Phase 1 开始：CLIAgentRunner + architect skill");
    advice = runner.run({.system = prompt.system, .message = prompt.message, .tools = {"Read"}}, job.stop);
    if (!runner.was_stopped()) job.log.info("Phase 1 完成，建议长度: {} 字符", text::length(advice));
  } catch (const std::exception& error) {
    job.log.warning("Phase 1 失败，降级为无架构建议模式: {}", error.what());
  }
  job.throw_if_stopped();
  return advice;
}

void Generation::begin_generating() const {
  job.emit("phase_change", {{"phase", "generating"}});
  job.emit("agent_start", {{"strategy", to_string(PlanStrategy::overwrite)}});
}

Json Generation::save_summary(Json summary) const {
  summary["source_conversations"] = data.conversations.size();
  summary["source_attachments"] = data.attachments.size();
  summary["source_documents"] = data.documents.size();
  workspace::save_product_summary(job.project_dir, std::move(summary));
  return workspace::load_product_summary(job.project_dir);
}

Json Generation::conclude(std::size_t features_count, Json summary, const CostInfo& cost) const {
  const double cost_usd = job.report_cost(cost, "product_gen");
  return {{"success", true},
          {"features_count", features_count},
          {"summary", std::move(summary)},
          {"tokens_used", cost.tokens_used()},
          {"cost_usd", cost_usd}};
}

void Generation::log_completion(std::size_t features_count, const CostInfo& cost) const {
  job.log.info("生成完成: {} 个 feature, tokens: {}", features_count, cost.tokens_used());
}

}  // namespace quorvin::pipeline
