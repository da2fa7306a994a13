#include "pipeline/stores/features/feature_list.h"

#include "core/locations.h"
#include "core/projects/feature_file.h"
#include "os/file.h"

namespace quorvin::pipeline {

FeatureList FeatureList::features_of(const Path& project_dir) {
  return FeatureList(core::feature_list_path(project_dir));
}

FeatureList FeatureList::bug_tasks_of(const Path& project_dir) {
  return FeatureList(core::hidden_dir(project_dir) / "bug-task-list.json");
}

bool FeatureList::exists() const {
  return files::exists(file_);
}

Features FeatureList::load() const {
  return features_in(core::load_features(file_));
}

Features FeatureList::load_strictly() const {
  return features_in(JsonStore(file_, nullptr, JsonStore::IfDamaged::fail).load());
}

namespace {

FeatureList::Tally tally_of(const Features& features) {
  return {std::ssize(features), count_passing(features)};
}

/// None when the file can't be read.
std::optional<FeatureList::Tally> quick_tally_of(const Path& file) try {
  return quick_tally(os::read_file(file));
} catch (const std::system_error&) {
  return std::nullopt;
}

}  // namespace

FeatureList::Tally FeatureList::tally() const {
  if (!exists()) return {};
  if (const auto tally = quick_tally_of(file_)) return *tally;
  return tally_of(load());  // Which logs what is wrong with the file.
}

FeatureList::Tally FeatureList::tally_strictly() const {
  if (!exists()) return {};
  const std::string text = os::read_file(file_);
  if (const auto tally = quick_tally(text)) return *tally;
  return tally_of(features_in(json::parse(text)));
}

std::optional<Feature> FeatureList::find(FeatureId id) const {
  const Features features = load();
  const Feature* feature = find_feature(features, id);
  return feature ? std::optional(*feature) : std::nullopt;
}

void FeatureList::save(const Features& features) const {
  const auto lock = lock_file(file_);
  os::replace_file(file_, json::pretty(features));
}

std::optional<Feature> FeatureList::update_feature(FeatureId id, const std::function<void(Feature&)>& change) const {
  const auto lock = lock_file(file_);
  while (true) {
    const auto seen = files::try_read_text(file_);
    Features features = load();
    Feature* feature = find_feature(features, id);
    if (!feature) return std::nullopt;
    change(*feature);
    const auto untouched = [&] { return files::try_read_text(file_) == seen; };
    if (os::replace_file_if(untouched, file_, json::pretty(features))) return *feature;
  }
}

}  // namespace quorvin::pipeline
