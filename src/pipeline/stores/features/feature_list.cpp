#include "pipeline/stores/features/feature_list.h"

#include "core/locations.h"
#include "core/projects/feature_file.h"
#include "os/file.h"

namespace quorvin::pipeline {

FeatureList FeatureList::features_of(const Path& project_dir, std::shared_ptr<Completions> completions) {
  return FeatureList(core::feature_list_path(project_dir), "feature", std::move(completions));
}

FeatureList FeatureList::bug_tasks_of(const Path& project_dir, std::shared_ptr<Completions> completions) {
  return FeatureList(core::hidden_dir(project_dir) / "bug-task-list.json", "bug_task", std::move(completions));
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

/// An array, which is well-formed since quick_tally() reads only such texts.
bool is_plain_array(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n\r");
  return start != text.npos && text[start] == '[' && quick_tally(text);
}

}  // namespace

FeatureList::Tally FeatureList::tally() const {
  const auto text = files::try_read_file(file_);
  if (const auto tally = text ? quick_tally(*text) : std::nullopt) return *tally;
  return tally_of(load());  // Which logs what is wrong with the file.
}

FeatureList::Tally FeatureList::tally_strictly() const {
  if (!exists()) return {};
  const std::string text = os::read_file(file_);
  if (const auto tally = quick_tally(text)) return *tally;
  return tally_of(features_in(json::parse(text)));
}

void FeatureList::require_array() const {
  if (const auto text = files::try_read_file(file_); text && is_plain_array(*text)) return;
  JsonStore(file_, Json::array(), JsonStore::IfDamaged::fail).load();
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

void FeatureList::save_changed(const Features& before, Features& features) const {
  if (completions_) completions_->restore(features);
  if (features != before) save(features);
}

std::optional<Feature> FeatureList::update_feature(FeatureId id, const std::function<void(Feature&)>& change) const {
  const auto lock = lock_file(file_);
  while (true) {
    std::optional<std::string> seen;
    Features features = features_in(core::load_features(file_, [&](std::string text) {
      seen = std::move(text);
      return json::parse(*seen);
    }));
    Feature* feature = find_feature(features, id);
    if (!feature) return std::nullopt;
    change(*feature);
    const Feature changed = *feature;  // As the file and `change` have it: a restored completion is no news.
    if (completions_) completions_->restore(features);
    const auto untouched = [&] { return files::try_read_file(file_) == seen; };
    if (os::replace_file_if(untouched, file_, json::pretty(features))) return changed;
  }
}

std::optional<Feature> FeatureList::complete(FeatureId id) const {
  auto completed = update_feature(id, [](Feature& feature) {
    feature.complete();
    feature.erase("session_id");
  });
  if (completed && completions_) completions_->remember(*completed);
  return completed;
}

void FeatureList::restore_completions() const {
  if (completions_ && !completions_->empty()) update([](Features&) {});
}

}  // namespace quorvin::pipeline
