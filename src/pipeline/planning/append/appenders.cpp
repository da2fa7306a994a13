#include "pipeline/planning/append/appenders.h"

#include "pipeline/planning/append/append_prompts.h"
#include "pipeline/planning/model/plan_schemas.h"
#include "pipeline/planning/model/schema_call.h"
#include "pipeline/planning/model/tool_loop.h"
#include "pipeline/planning/plan_files.h"
#include "pipeline/stores/features/feature_list.h"

namespace quorvin::pipeline {
namespace {

void announce(const PlanningJob& job) {
  job.emit("agent_start", {{"mode", "append"}});
}

std::string tally(std::size_t added, std::size_t total) {
  return fmt::format("合并写入：旧 {} + 新 {} = {} 个", total - std::min(added, total), added, total);
}

AppendResult conclude(const PlanningJob& job, const Features& added, const CostInfo& cost) {
  job.report_cost(cost, "product_append");
  job.regenerate_claude_md("更新");
  job.log.info("完成: 新增 {} 个 feature, tokens: {}", added.size(), cost.tokens_used());
  return {.new_features = added, .tokens_used = cost.tokens_used()};
}

}  // namespace

AppendResult append_dev_requirements_v4(const PlanningJob& job, const Features& existing,
                                        const NewRequirement& requirement) {
  job.log.info("开始追加新需求（CLI --json-schema）");
  const PlanPrompt prompt = build_schema_append_prompt(job.project_dir, existing, requirement);
  announce(job);
  job.log.info("CLI --json-schema 调用开始");
  const auto [output, cost] = run_cli_json_schema(job, prompt, features_schema());

  const Features added = new_features_in(output);
  job.log.info("获得 {} 个新 feature", added.size());
  if (!added.empty()) job.log.info("{}", tally(added.size(), append_to_feature_list(job.project_dir, added)));
  return conclude(job, added, cost);
}

AppendResult append_dev_requirements_v3(const PlanningJob& job, const Features& existing,
                                        const NewRequirement& requirement) {
  job.log.info("开始追加新需求（SDK Tool Use）");
  ToolLoop loop(job, PlanTools::Mode::append);
  announce(job);
  const CostInfo cost = loop.run(build_tool_loop_append_prompt(job.project_dir, existing, requirement));

  const Features& added = loop.tools().features();
  if (!added.empty() && FeatureList::features_of(job.project_dir).exists()) {
    try {
      job.log.info("{} feature", tally(added.size(), loop.tools().save_features()));
    } catch (const std::runtime_error& error) {
      const std::string problem = fmt::format("合并写入失败: {}", error.what());
      job.log.error("{}", problem);
      return AppendResult::failure(problem);
    }
  }
  return conclude(job, added, cost);
}

}  // namespace quorvin::pipeline
