#pragma once

#include <functional>

#include "base/store.h"
#include "pipeline/stores/features/feature.h"
#include "pipeline/stores/features/feature_tally.h"

namespace quorvin::pipeline {

/// A project's feature-list.json or bug-task-list.json: read in any of its forms, written as a bare array. The object
/// holds no content, so make one where needed. A missing file is an empty list.
class FeatureList {
 public:
  static FeatureList features_of(const Path& project_dir);
  static FeatureList bug_tasks_of(const Path& project_dir);

  const Path& file() const { return file_; }
  /// How the lock files of its records begin: "feature" or "bug_task". The two lists number their records alike.
  const std::string& lock_kind() const { return lock_kind_; }
  bool exists() const;

  /// A damaged file is logged, and reads as empty.
  Features load() const;
  /// Throws json::ParseError or std::system_error for a damaged file.
  Features load_strictly() const;
  using Tally = FeatureTally;
  /// How many records there are, and how many pass: as load() and load_strictly() read, in a fraction of the time.
  Tally tally() const;
  Tally tally_strictly() const;

  /// Throws as load_strictly() does, and json::ParseError also for a file of other JSON than an array: which would
  /// read as a list with nothing left to do.
  void require_array() const;

  /// The first with that id; reads as load() does.
  std::optional<Feature> find(FeatureId id) const;

  /// Replaces the whole list. To change it, use the functions below: others change it too.
  void save(const Features& features) const;

  /// Reads strictly, lets `change` edit the list and saves it, all under the file's lock; returns what `change`
  /// returns. Nothing is written when `change` throws or leaves the list as it was.
  template <class Change>
  auto update(Change&& change) const {
    const auto lock = lock_file(file_);
    const Features before = load_strictly();
    Features features = before;
    if constexpr (std::is_void_v<std::invoke_result_t<Change, Features&>>) {
      change(features);
      if (features != before) save(features);
    } else {
      auto result = change(features);
      if (features != before) save(features);
      return result;
    }
  }

  /// The same for the first record with that id, which is returned as changed. None, and nothing is written, when there
  /// is no such record or the file is damaged.
  ///
  /// The CLIs of parallel agents write the file without its lock. When one has meanwhile, this begins anew.
  std::optional<Feature> update_feature(FeatureId id, const std::function<void(Feature&)>& change) const;

 private:
  FeatureList(Path file, std::string lock_kind) : file_(std::move(file)), lock_kind_(std::move(lock_kind)) {}

  Path file_;
  std::string lock_kind_;
};

}  // namespace quorvin::pipeline
