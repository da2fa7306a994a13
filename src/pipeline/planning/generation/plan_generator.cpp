#include "pipeline/planning/generation/plan_generator.h"

#include <algorithm>
#include <array>

#include "base/either_stop.h"
#include "pipeline/planning/append/requirement_intake.h"
#include "pipeline/planning/generation/generation.h"
#include "pipeline/stores/features/feature_list.h"

namespace quorvin::pipeline {
namespace {

constexpr std::array<std::string_view, 3> STRATEGY_NAMES = {"auto", "merge", "overwrite"};

Json ask_for_strategy(const Path& project_dir) {
  const auto list = FeatureList::features_of(project_dir);
  if (!list.exists()) return {{"success", false}, {"needs_confirmation", true}};
  return {{"success", false}, {"needs_strategy", true}, {"existing_count", list.load().size()}};
}

ProductData require_product_data(const GenerationRequest& request, const PlanLog& log) {
  ProductData data = ProductData::load(request.project_dir, request.window_id);
  log.info("加载产品数据: {} 条对话, {} 个附件, {} 个生成文件{}", data.conversations.size(), data.attachments.size(),
           data.documents.size(), request.window_id.empty() ? "" : ", 窗口=" + request.window_id);
  if (data.empty()) throw std::runtime_error("没有对话历史和文档，无法生成开发需求");
  return data;
}

}  // namespace

std::string_view to_string(PlanStrategy strategy) {
  return STRATEGY_NAMES.at(std::size_t(strategy));
}

std::optional<PlanStrategy> parse_plan_strategy(std::string_view name) {
  const auto* const found = std::ranges::find(STRATEGY_NAMES, name);
  if (found == STRATEGY_NAMES.end()) return std::nullopt;
  return PlanStrategy(found - STRATEGY_NAMES.begin());
}

struct PlanGenerator::Method {
  const char* log_tag;
  Json (*generate)(Generation);
};

Json PlanGenerator::generate_dev_requirements_v4(const GenerationRequest& request) const {
  return generate({"v4", generate_by_json_schema}, request);
}

Json PlanGenerator::generate_dev_requirements_v3(const GenerationRequest& request) const {
  return generate({"v3", generate_by_tool_loop}, request);
}

Json PlanGenerator::generate(const Method& method, const GenerationRequest& request) const {
  const PlanLog log(request.project_dir, method.log_tag);
  log.info("开始生成开发需求，策略: {}", to_string(request.strategy));
  if (request.strategy == PlanStrategy::automatic) return ask_for_strategy(request.project_dir);
  if (request.strategy == PlanStrategy::merge) {
    log.info("merge 策略，委托给 add_requirement 逻辑");
    return merge(request);
  }

  const EitherStop stop(request.stop, services_.agents.shutdown);
  const PlanningJob job{.services = services_,
                        .project_dir = request.project_dir,
                        .project_id = request.project_id,
                        .provider_instance_id = request.provider_instance_id,
                        .log = log,
                        .on_event = request.on_event,
                        .stop = stop.token()};
  ProductData data = require_product_data(request, log);
  job.throw_if_stopped();
  return method.generate({job, std::move(data), request.hint});
}

Json PlanGenerator::merge(const GenerationRequest& request) const {
  const Path& dir = request.project_dir;
  const auto id = request.project_id.empty() ? services_.registry.find_id(dir) : request.project_id;
  if (!id) return {{"success", false}, {"error", "项目未注册"}};

  const AppendResult result = intake_.add_requirement(*id, dir, {.text = build_requirement_from_conversations(dir)},
                                                      request.stop, RequirementIntake::Caller::plan_generation);
  if (result.success()) {
    return {{"success", true},
            {"features_count", result.new_features.size()},
            {"new_features", result.new_features},
            {"tokens_used", result.tokens_used}};
  }
  if (request.stop.stop_requested()) throw PlanningCancelled();
  return {{"success", false}, {"error", result.error->empty() ? "智能合并失败" : *result.error}};
}

}  // namespace quorvin::pipeline
