#include "pipeline/planning/plan_files.h"

#include "core/projects/project_meta.h"
#include "pipeline/stores/features/feature_list.h"
#include "workspace/product/summary.h"

namespace quorvin::pipeline {

std::vector<std::string> domains_of(const std::vector<Milestone>& milestones) {
  std::vector<std::string> domains;
  for (const Milestone& milestone : milestones) {
    if (!milestone.domain().empty()) domains.push_back(milestone.domain());
  }
  return domains;
}

Features new_features_in(const Json& output) {
  Features features = features_in(json::array(output, "features"));
  for (Feature& feature : features) {
    feature.set("passes", false);
    feature.set_default("depends_on", Json::array());
    feature.set_default("priority", 1);
    feature.set_default("source", "product_management");
  }
  return features;
}

void write_project_meta(const PlanningJob& job, const Json& meta) {
  os::replace_file(core::project_meta_path(job.project_dir), json::pretty(meta));
  const auto milestones = milestones_in(meta);
  job.log.info("project-meta.json 已写入，{} 个里程碑: {}", milestones.size(), listed(domains_of(milestones)));

  if (job.project_id.empty()) return;
  const Json allocation = job.services.ports.reconcile_project_ports(job.project_id, job.project_dir,
                                                                     core::get_required_services_from_meta(meta));
  if (!allocation.empty()) job.log.info("allocated-ports.json 已对齐: {}", json::spaced(allocation));
}

void write_summary(const PlanningJob& job, const Json& summary) {
  os::replace_file(workspace::product_summary_path(job.project_dir), json::pretty(summary));
  job.log.info("summary.json 已写入");
}

std::size_t append_to_feature_list(const Path& project_dir, std::span<const Feature> features) {
  const auto list = FeatureList::features_of(project_dir);
  const auto lock = lock_file(list.file());
  Features all = list.load_strictly();
  all.insert(all.end(), features.begin(), features.end());
  list.save(all);
  return all.size();
}

}  // namespace quorvin::pipeline
