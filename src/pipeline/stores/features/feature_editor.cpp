#include "pipeline/stores/features/feature_editor.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/text.h"
#include "pipeline/stores/features/feature_lock.h"
#include "workspace/git/operations.h"

namespace quorvin::pipeline {
namespace {

constexpr const char* RUNNING_CANNOT_CHANGE = "正在执行中的 feature 不能修改";

using Position = Features::iterator;

/// From each old id to the new one; to none for that of a deleted feature.
using IdMap = std::map<FeatureId, std::optional<FeatureId>>;

Feature feature_beside(const Feature& anchor, const std::string& description) {
  Feature feature({{"id", nullptr},
                   {"description", description},
                   {"category", json::value_or(anchor.record(), "category", "feature")},
                   {"priority", anchor.priority(1)},
                   {"passes", false},
                   {"status", "pending"},
                   {"steps", Json::array()}});
  const auto domain = anchor.milestone_domain();
  if (domain && !domain->empty()) feature.set("milestone_domain", *domain);
  return feature;
}

void map_dependencies(Feature& feature, const IdMap& new_ids) {
  if (feature.depends_on().empty()) return;
  Json mapped = Json::array();
  for (const Json& dependency : feature.depends_on()) {
    const auto id = as_feature_id(dependency);
    if (!id || !new_ids.contains(*id)) {
      mapped.push_back(dependency);
    } else if (const auto new_id = new_ids.at(*id)) {
      mapped.push_back(*new_id);
    }
  }
  feature.set("depends_on", std::move(mapped));
}

}  // namespace

Insertion Insertion::parse(std::string_view position, std::string_view description) {
  if (!text::is_one_of(position, {"before", "after"})) throw EditRefused("position 必须为 before 或 after");
  if (text::is_blank(description)) throw EditRefused("描述不能为空");
  return {position == "after", text::trim(description)};
}

FeatureEditor::FeatureEditor(Path project_dir)
    : project_dir_(std::move(project_dir)), list_(FeatureList::features_of(project_dir_)) {
  if (!list_.exists()) throw EditRefused("feature-list.json 不存在");
}

auto FeatureEditor::edit(FeatureId id, auto change) const {
  const auto lock = lock_file(list_.file());
  Features features = list_.load();
  const Position feature = std::ranges::find(features, id, &Feature::id);
  if (feature == features.end()) throw EditRefused(fmt::format("Feature #{} 不存在", id));
  auto result = change(features, feature);
  list_.save(features);
  return result;
}

Feature FeatureEditor::update_description(FeatureId id, const std::string& description,
                                          const std::function<void(const Json&)>& emit) const {
  std::string old_description;
  Feature updated = edit(id, [&](Features&, Position feature) {
    if (feature->passes()) throw EditRefused("已完成的 feature 不能直接修改，请描述调整需求");
    if (feature->status() == FeatureStatus::in_progress) throw EditRefused(RUNNING_CANNOT_CHANGE);
    old_description = feature->description();
    feature->set("description", description);
    return *feature;
  });
  workspace::git_commit(project_dir_, fmt::format("feat: 修改 Feature #{} 描述", id));
  emit({{"type", "feature_updated"},
        {"data", {{"feature_id", id}, {"old_description", old_description}, {"new_description", description}}}});
  return updated;
}

void FeatureEditor::mark_complete(FeatureId id) const {
  edit(id, [](Features&, Position feature) {
    feature->complete();
    return *feature;
  });
}

Json FeatureEditor::update_milestone_domain(FeatureId id, const std::string& domain) const {
  return edit(id, [&](Features&, Position feature) {
    Json old_domain = json::value_or(feature->record(), "milestone_domain", "None");
    feature->set("milestone_domain", domain);
    return old_domain;
  });
}

Feature FeatureEditor::delete_feature(FeatureId id) const {
  Feature deleted = edit(id, [&](Features& features, Position feature) {
    if (feature->status() == FeatureStatus::in_progress) throw EditRefused("正在执行中的 feature 不能删除");
    Feature removed = std::move(*feature);
    features.erase(feature);
    renumber(features, id);
    return removed;
  });
  workspace::git_commit(project_dir_, fmt::format("feat: 删除 Feature #{}", id));
  return deleted;
}

Feature FeatureEditor::insert_feature(FeatureId anchor_id, const Insertion& insertion) const {
  Feature inserted = edit(anchor_id, [&](Features& features, Position anchor) {
    const Position place = insertion.after_anchor ? anchor + 1 : anchor;
    const Position feature = features.insert(place, feature_beside(*anchor, insertion.description));
    renumber(features);
    return *feature;
  });
  workspace::git_commit(project_dir_, fmt::format("feat: 插入 Feature #{}", inserted.id()));
  return inserted;
}

void FeatureEditor::renumber(Features& features, std::optional<FeatureId> deleted_id) const {
  IdMap new_ids;
  if (deleted_id) new_ids.emplace(*deleted_id, std::nullopt);
  for (FeatureId next = 1; Feature & feature : features) {
    // One that was just inserted had no id.
    if (!json::at(feature.record(), "id").is_null()) new_ids.emplace(feature.id(), next);
    feature.set("id", next++);
  }

  // A session knows its feature by the id alone, and would go on to complete another.
  for (const LockRecord& lock : FeatureLock(project_dir_).get_all_locks()) {
    const auto locked = new_ids.find(lock.feature_id);
    if (locked != new_ids.end() && locked->second != lock.feature_id) throw EditRefused(RUNNING_CANNOT_CHANGE);
  }
  for (Feature& feature : features) map_dependencies(feature, new_ids);
}

}  // namespace quorvin::pipeline
