#include "base/text.h"
#include "core/projects/project_meta.h"
#include "pipeline/planning/generation/generation.h"
#include "pipeline/planning/generation/generation_prompts.h"
#include "pipeline/planning/model/tool_loop.h"
#include "pipeline/stores/dev_data.h"
#include "pipeline/stores/features/feature_list.h"
#include "pipeline/stores/milestone_status.h"
#include "workspace/product/summary.h"

namespace quorvin::pipeline {
namespace {

void set_old_plan_aside(const PlanningJob& job) {
  const auto list = FeatureList::features_of(job.project_dir);
  const auto lock = lock_file(list.file());
  if (list.exists()) {
    fs::rename(list.file(), Path(list.file()) += ".backup");
    job.log.info("备份旧需求到 feature-list.json.backup");
  }
  fs::remove(core::project_meta_path(job.project_dir));
  fs::remove(milestone_status_path(job.project_dir));
  set_initialization_unchecked(job.project_dir, false);  // What an initializer left unchecked is no longer the plan.
}

void require_whole_plan(const PlanningJob& job, const Features& features) {
  const auto require = [&](const Path& file, bool filled = true) {
    if (!filled || !files::exists(file))
      throw std::runtime_error(job.log.tagged(fmt::format("未生成 {}，请重试", file.filename())));
  };
  require(core::project_meta_path(job.project_dir));
  require(FeatureList::features_of(job.project_dir).file(), !features.empty());
  require(workspace::product_summary_path(job.project_dir));
}

}  // namespace

// NOLINTNEXTLINE(performance-unnecessary-value-param): a Method, like generate_by_json_schema, which changes its copy.
Json generate_by_tool_loop(Generation generation) try {
  const PlanningJob& job = generation.job;
  set_old_plan_aside(job);
  const std::string advice = generation.analyze();
  if (!advice.empty()) planning_logger.info("Phase 1 架构建议已获取，长度: {} 字符", text::length(advice));

  ToolLoop loop(job, PlanTools::Mode::new_plan);
  generation.begin_generating();
  const CostInfo cost = loop.run(build_tool_loop_prompt(generation.data, advice, generation.hint));
  require_whole_plan(job, loop.tools().features());

  const std::size_t count = loop.tools().save_features();
  const Json written = workspace::load_product_summary(job.project_dir);
  const Json summary = generation.save_summary(json::as_object(written));
  generation.log_completion(count, cost);
  job.regenerate_claude_md("生成");
  return generation.conclude(count, summary, cost);
} catch (const ProviderProblem& problem) {
  return {{"success", false}, {"error", problem.what()}};
}

}  // namespace quorvin::pipeline
