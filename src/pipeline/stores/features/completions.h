#pragma once

#include <map>
#include <mutex>

#include "pipeline/stores/features/feature.h"

namespace quorvin::pipeline {

/// The records that one run has completed, as it wrote them. A CLI that writes back a copy of the list which it read
/// before such a completion undoes it; restore() does it again. Safe to use from any thread.
class Completions {
 public:
  void remember(const Feature& completed);
  bool empty() const;

  /// Completes again each record that no longer shows its completion: `passes`, the status, the `completed_at` that
  /// it had, and no `session_id`. Only where it is still the same feature: ids change when a feature is deleted.
  void restore(Features& features) const;

 private:
  mutable std::mutex mutex_;
  std::map<FeatureId, Feature> completed_;
};

}  // namespace quorvin::pipeline
