#include "base/text.h"
#include "core/projects/project_meta.h"
#include "pipeline/planning/generation/generation.h"
#include "pipeline/planning/generation/generation_prompts.h"
#include "pipeline/planning/generation/plan_checks.h"
#include "pipeline/planning/model/plan_schemas.h"
#include "pipeline/planning/model/schema_call.h"
#include "pipeline/planning/plan_files.h"
#include "pipeline/stores/dev_data.h"
#include "pipeline/stores/features/feature_list.h"
#include "workspace/guidance/design_md.h"
#include "workspace/product/summary.h"

namespace quorvin::pipeline {
namespace {

constexpr std::int64_t DEFAULT_FEATURE_COUNT = 10;
constexpr double ALARMING_SHARE = 0.2;
constexpr std::size_t SHOWN_META_PROBLEMS = 5;
constexpr std::size_t LOGGED_FEATURE_PROBLEMS = 10;
constexpr std::size_t LOGGED_OUTPUT_LENGTH = 500;

Problems first_of(Problems problems, std::size_t count) {
  problems.resize(std::min(problems.size(), count));
  return problems;
}

/// One call for the description and the summary, then one for each milestone, so that no output holds the whole list.
class SchemaGeneration {
 public:
  explicit SchemaGeneration(const Generation& generation)
      : generation_(generation), job_(generation.job), list_(FeatureList::features_of(job_.project_dir)) {}

  Json run();

 private:
  void remove_old_plan() const;
  void generate_meta_and_summary();
  Json object_in(const Json& output, std::string_view member) const;
  void validate(const Json& meta) const;

  void generate_features_of(std::size_t index);
  std::optional<Features> ask_for(const FeatureBatch& batch);
  void report_shortfall() const;
  void repair_domains();
  void copy_design(const Json& summary) const;

  const Generation& generation_;
  const PlanningJob& job_;
  const FeatureList list_;

  std::string advice_;
  CostInfo cost_;
  std::vector<Milestone> milestones_;
  Json summary_;
  Features features_;
  FeatureId next_id_ = 1;
};

Json SchemaGeneration::run() {
  remove_old_plan();
  advice_ = generation_.analyze();
  generation_.begin_generating();
  generate_meta_and_summary();

  for (std::size_t index = 0; index < milestones_.size(); ++index) generate_features_of(index);
  job_.log.info("所有 domain 完成，共 {} 个 feature", features_.size());
  if (features_.empty()) throw std::runtime_error(job_.log.tagged("未生成任何 feature，所有批次均失败，请重试"));
  report_shortfall();
  repair_domains();

  const Json summary = generation_.save_summary(summary_);
  copy_design(summary);
  job_.throw_if_stopped();
  job_.regenerate_claude_md("生成");
  Json reply = generation_.conclude(features_.size(), summary, cost_);
  generation_.log_completion(features_.size(), cost_);
  return reply;
}

void SchemaGeneration::remove_old_plan() const {
  const Path& dir = job_.project_dir;
  for (const Path& file :
       {list_.file(), core::project_meta_path(dir), milestone_status_path(dir), workspace::product_summary_path(dir)}) {
    const auto lock = lock_file(file);
    fs::remove(file);
  }
  set_initialization_unchecked(dir, false);  // What an initializer left unchecked is no longer the plan.
  job_.log.info("overwrite: 已清理旧状态文件");
}

void SchemaGeneration::generate_meta_and_summary() {
  job_.log.info("Phase 2 Step A：生成 project_meta + summary");
  const auto [output, cost] = run_cli_json_schema(
      job_, build_meta_summary_prompt(generation_.data, advice_, generation_.hint), meta_and_summary_schema());
  cost_ += cost;
  job_.log.info("Step A 输出: type={}, keys={}, 内容: {}", output.type_name(), listed_keys(output),
                text::first(json::spaced(output), LOGGED_OUTPUT_LENGTH));

  const Json meta = object_in(output, "project_meta");
  summary_ = object_in(output, "summary");
  write_project_meta(job_, meta);
  validate(meta);
  milestones_ = milestones_in(meta);
  write_summary(job_, summary_);
  job_.emit("gen_progress", {{"turn", 1},
                             {"features_count", 0},
                             {"tokens_used", cost_.tokens_used()},
                             {"tools_called", Json::array({WRITE_PROJECT_META, WRITE_SUMMARY})}});
}

/// Models now and then wrap it in an array.
Json SchemaGeneration::object_in(const Json& output, std::string_view member) const {
  const Json& value = json::at(output, member);
  if (!value.is_array()) return json::as_object(value);
  job_.log.warning("{} 是 list（长度 {}），取第一个元素", member, value.size());
  return value.empty() ? Json::object() : json::as_object(value.front());
}

void SchemaGeneration::validate(const Json& meta) const {
  const Problems problems = check_project_meta(meta);
  if (problems.empty()) return;
  job_.log.error("project-meta.json 校验失败: {}", text::join(problems, "; "));
  throw std::runtime_error(
      job_.log.tagged(fmt::format("project-meta.json 校验失败（{} 个问题），请重新生成: {}", problems.size(),
                                  text::join(first_of(problems, SHOWN_META_PROBLEMS), "; "))));
}

void SchemaGeneration::generate_features_of(std::size_t index) {
  job_.throw_if_stopped();
  const Milestone& milestone = milestones_[index];
  const FeatureBatch batch{.domain = milestone.domain(),
                           .domain_name = json::display(milestone.name()),
                           .feature_count = milestone.feature_count(DEFAULT_FEATURE_COUNT),
                           .required_features = milestone.required_features(),
                           .first_id = next_id_};
  job_.log.info("Step B [{}/{}]: domain={}, 预计 {} 个 feature, id 从 {} 开始", index + 1, milestones_.size(),
                batch.domain, batch.feature_count, batch.first_id);

  auto generated = ask_for(batch);
  if (!generated) return;
  job_.log.info("domain={}: 生成 {} 个 feature", batch.domain, generated->size());
  for (Feature& feature : *generated) {
    feature.set_default("milestone_domain", batch.domain);
    features_.push_back(feature);
  }
  if (!generated->empty()) next_id_ = std::max(next_id_ + batch.feature_count, next_feature_id(*generated));

  list_.save(features_);
  job_.emit("gen_progress", {{"turn", index + 2},
                             {"features_count", features_.size()},
                             {"tokens_used", cost_.tokens_used()},
                             {"tools_called", Json::array({APPEND_FEATURES})},
                             {"domain_name", batch.domain_name},
                             {"domain_index", index + 1},
                             {"domain_total", milestones_.size()},
                             {"batch_count", generated->size()}});
}

/// None when the call fails: the other milestones are still worth having.
std::optional<Features> SchemaGeneration::ask_for(const FeatureBatch& batch) {
  try {
    const auto [output, cost] =
        run_cli_json_schema(job_, build_features_prompt(batch, advice_, generation_.hint), features_schema());
    cost_ += cost;
    return new_features_in(output);
  } catch (const std::exception& error) {
    job_.throw_if_stopped();
    job_.log.warning("domain={} 失败（含 LLM fallback 重试），跳过: {}", batch.domain, error.what());
    return std::nullopt;
  }
}

void SchemaGeneration::report_shortfall() const {
  std::int64_t expected = 0;
  for (const Milestone& milestone : milestones_) expected += milestone.feature_count();
  const auto actual = std::ssize(features_);
  if (actual >= expected) return;

  const std::string shortfall =
      fmt::format("预期 {} 个任务，实际生成 {} 个 ({}%)", expected, actual, actual * 100 / expected);
  if (double(actual) >= double(expected) * ALARMING_SHARE) return job_.log.info("{}", shortfall);
  const std::string message = fmt::format("生成结果不完整：{}，部分批次生成失败", shortfall);
  job_.log.warning("{}", message);
  job_.emit("warning", {{"message", message}});
}

void SchemaGeneration::repair_domains() {
  const auto valid_domains = domains_of(milestones_);
  if (const Problems problems = check_features(features_, valid_domains); !problems.empty()) {
    job_.log.warning("生成校验发现 {} 个问题: {}", problems.size(),
                     text::join(first_of(problems, LOGGED_FEATURE_PROBLEMS), "; "));
  }
  const std::size_t strays = count_without_valid_domain(features_, valid_domains);
  if (strays == 0) return;

  job_.log.info("自动修复 {} 个 feature 的 milestone_domain", strays);
  assign_milestone_domains(features_, milestones_);
  list_.save(features_);
  if (const std::size_t left = count_without_valid_domain(features_, valid_domains))
    throw std::runtime_error(job_.log.tagged(fmt::format("修复后仍有 {} 个 feature 未关联里程碑，请重新生成", left)));
}

void SchemaGeneration::copy_design(const Json& summary) const {
  const std::string description = json::display(summary, "product_name") + " " + json::display(summary, "description");
  try {
    if (job_.services.designs.copy_design_to_project(job_.project_dir, description, job_.stop))
      job_.log.info("DESIGN.md 已匹配并复制");
  } catch (const std::exception& error) {
    job_.log.warning("DESIGN.md 匹配失败: {}", error.what());
  }
}

}  // namespace

Json generate_by_json_schema(Generation generation) {
  generation.data.make_paths_absolute(generation.job.project_dir);
  return SchemaGeneration(generation).run();
}

}  // namespace quorvin::pipeline
