#pragma once

#include <functional>
#include <memory>

#include "base/store.h"
#include "pipeline/stores/features/completions.h"
#include "pipeline/stores/features/feature.h"
#include "pipeline/stores/features/feature_tally.h"

namespace quorvin::pipeline {

/// A project's feature-list.json or bug-task-list.json: read in any of its forms, written as a bare array. The object
/// holds no content, so make one where needed. A missing file is an empty list.
///
/// One made with a run's Completions remembers those that complete() writes, and every write through it restores
/// those that others have undone since.
class FeatureList {
 public:
  static FeatureList features_of(const Path& project_dir, std::shared_ptr<Completions> completions = {});
  static FeatureList bug_tasks_of(const Path& project_dir, std::shared_ptr<Completions> completions = {});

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
  /// returns. Nothing is written when `change` throws, or when it and the restored completions leave the list as it
  /// was.
  template <class Change>
  auto update(Change&& change) const {
    const auto lock = lock_file(file_);
    const Features before = load_strictly();
    Features features = before;
    if constexpr (std::is_void_v<std::invoke_result_t<Change, Features&>>) {
      change(features);
      save_changed(before, features);
    } else {
      auto result = change(features);
      save_changed(before, features);
      return result;
    }
  }

  /// The same for the first record with that id, which is returned as `change` left it, before any completion is
  /// restored. None, and nothing is written, when there is no such record or the file is damaged.
  ///
  /// The CLIs of parallel agents write the file without its lock. When one has meanwhile, this begins anew.
  std::optional<Feature> update_feature(FeatureId id, const std::function<void(Feature&)>& change) const;

  /// Sets `passes`, the status and, unless it has one, `completed_at` of the first record with that id, and removes its
  /// `session_id`. Returns it as changed, as update_feature() does.
  std::optional<Feature> complete(FeatureId id) const;
  /// Writes back the completions that others have undone, if any. Throws as load_strictly() does.
  void restore_completions() const;

 private:
  FeatureList(Path file, std::string lock_kind, std::shared_ptr<Completions> completions)
      : file_(std::move(file)), lock_kind_(std::move(lock_kind)), completions_(std::move(completions)) {}

  /// Unless it is as it was once the completions are restored.
  void save_changed(const Features& before, Features& features) const;

  Path file_;
  std::string lock_kind_;
  std::shared_ptr<Completions> completions_;
};

}  // namespace quorvin::pipeline
