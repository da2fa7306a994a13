#include "pipeline/stores/features/completions.h"

namespace quorvin::pipeline {

void Completions::remember(const Feature& completed) {
  const std::lock_guard lock(mutex_);
  completed_.insert_or_assign(completed.id(), completed);
}

bool Completions::empty() const {
  const std::lock_guard lock(mutex_);
  return completed_.empty();
}

void Completions::restore(Features& features) const {
  const std::lock_guard lock(mutex_);
  for (const auto& [id, completed] : completed_) {
    Feature* feature = find_feature(features, id);
    if (!feature || feature->description() != completed.description()) continue;
    if (!json::is_set(feature->record(), "completed_at")) {
      feature->set("completed_at", json::at(completed.record(), "completed_at"));
    }
    feature->complete();
    feature->erase("session_id");
  }
}

}  // namespace quorvin::pipeline
