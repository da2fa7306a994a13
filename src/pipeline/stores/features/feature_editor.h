#pragma once

#include <functional>
#include <stdexcept>

#include "pipeline/stores/features/feature_list.h"

namespace quorvin::pipeline {

/// Why an edit was not made, in words for the user. Nothing has been written.
struct EditRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// A feature to insert by hand.
struct Insertion {
  /// `position` is "before" or "after". Throws EditRefused for any other, and for a blank description.
  static Insertion parse(std::string_view position, std::string_view description);

  bool after_anchor;
  std::string description;
};

/// The user's edits to a project's feature list. Every member throws EditRefused.
class FeatureEditor {
 public:
  explicit FeatureEditor(Path project_dir);

  Features get_features() const { return list_.load(); }

  /// Commits, and gives `emit` the event that tells of the change.
  Feature update_description(FeatureId id, const std::string& description,
                             const std::function<void(const Json&)>& emit) const;
  void mark_complete(FeatureId id) const;
  /// Returns what the domain was.
  Json update_milestone_domain(FeatureId id, const std::string& domain) const;

  // These two number the list anew from 1, dependencies included, and commit. They return the removed or the new one.
  Feature delete_feature(FeatureId id) const;
  Feature insert_feature(FeatureId anchor_id, const Insertion& insertion) const;

 private:
  /// Saves the list as `change(features, position of the feature)` leaves it, and returns what that returns.
  auto edit(FeatureId id, auto change) const;
  void renumber(Features& features, std::optional<FeatureId> deleted_id = {}) const;

  const Path project_dir_;
  const FeatureList list_;
};

}  // namespace quorvin::pipeline
