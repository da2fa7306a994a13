#include "pipeline/planning/model/plan_tools.h"

#include <algorithm>

#include "pipeline/planning/model/plan_schemas.h"
#include "pipeline/planning/plan_files.h"
#include "pipeline/stores/features/feature_list.h"

namespace quorvin::pipeline {

PlanTools::PlanTools(const PlanningJob& job, Mode mode) : owner_log_(job.log), job_(job), mode_(mode) {
  job_.log = PlanLog(job.project_dir, "v3");  // The tools sign their lines alike, whoever uses them.
}

Json PlanTools::definitions() const {
  return mode_ == Mode::append ? append_tools() : plan_tools();
}

std::string PlanTools::execute(const std::string& name, const Json& input) {
  if (mode_ == Mode::append && name != APPEND_FEATURES) {
    owner_log_.warning("拒绝工具调用: {}", name);
    return fmt::format("工具 {} 在追加模式下不可用", name);
  }
  try {
    return dispatch(name, json::as_object(input));
  } catch (const std::exception& error) {
    job_.log.error("工具执行失败: {} - {}", name, error.what());
    return fmt::format("工具执行失败: {}", error.what());
  }
}

std::string PlanTools::dispatch(const std::string& name, const Json& input) {
  if (name == WRITE_PROJECT_META) {
    write_project_meta(job_, input);
    return "project-meta.json 写入成功，里程碑: " + listed(domains_of(milestones_in(input)));
  }
  if (name == WRITE_SUMMARY) {
    write_summary(job_, input);
    return "summary.json 写入成功";
  }
  if (name == APPEND_FEATURES) return append_features(new_features_in(input));
  return "未知工具: " + name;
}

std::string PlanTools::append_features(const Features& batch) {
  if (batch.empty()) return "features 为空，跳过";

  // A model that was told of a failed write may send the same features again.
  const auto unsaved = features_.begin() + std::ptrdiff_t(saved_);
  const auto is_repeated = [&](const Feature& feature) { return std::ranges::find(batch, feature) != batch.end(); };
  features_.erase(std::remove_if(unsaved, features_.end(), is_repeated), features_.end());

  features_.insert(features_.end(), batch.begin(), batch.end());
  save_features();
  const std::string outcome = fmt::format("追加 {} 个 feature，当前共 {} 个", batch.size(), features_.size());
  job_.log.info("{}", outcome);
  return "已" + outcome;
}

std::size_t PlanTools::save_features() {
  std::size_t length = features_.size();
  if (mode_ == Mode::append) {
    length = append_to_feature_list(job_.project_dir, std::span(features_).subspan(saved_));
  } else {
    FeatureList::features_of(job_.project_dir).save(features_);
  }
  saved_ = features_.size();
  return length;
}

}  // namespace quorvin::pipeline
