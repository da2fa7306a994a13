#pragma once

#include <memory>
#include <thread>

#include "os/wait.h"
#include "pipeline/stores/features/feature.h"

namespace quorvin::pipeline {

/// The content of a lock file.
struct LockRecord {
  FeatureId feature_id = 0;
  std::string agent_id;
  double timestamp = 0;  ///< When it was taken or last refreshed, in seconds since the epoch.
  std::optional<int> pid;
};

/// The files in a project's .delvare/locks, which keep two agents off one feature. Safe to use from any thread, also
/// through several objects for one project. A lock is live while it is fresh and its process runs.
class FeatureLock {
 public:
  static constexpr Duration REFRESH_INTERVAL = 30s;

  /// A lock that was taken: kept fresh while this exists, and released with it.
  class Hold {
   public:
    Hold(Path file, LockRecord record, Duration refresh_interval);
    ~Hold();

   private:
    void refresh() const;
    void release() const;

    const Path file_;
    const LockRecord record_;

    std::jthread refresher_;
  };

  /// Creates the folder. `kind` begins the names of the files, `<kind>_<id>.lock`: the bug tasks have locks of their
  /// own (FeatureList::lock_kind()).
  explicit FeatureLock(const Path& project_dir, Duration refresh_interval = REFRESH_INTERVAL,
                       std::string_view kind = "feature");

  /// Null when the feature has a live lock, be it the agent's own, or when the lock can't be created.
  ///
  /// An edit renumbers only features that are not locked. So hold lock_file() of the list from reading it until this
  /// returns, and the id is still that of the feature you chose.
  [[nodiscard]] std::unique_ptr<Hold> acquire(FeatureId feature_id, const std::string& agent_id) const;

  /// The live locks. The files of all others are deleted.
  std::vector<LockRecord> get_all_locks() const;
  /// The features that the live locks of the other agents name.
  FeatureIds locked_by_others(std::string_view agent_id) const;

  /// Deletes the expired and the unreadable ones.
  void cleanup_expired_locks() const;

 private:
  std::vector<Path> lock_files() const;

  const Path folder_;
  const Duration refresh_interval_;
  const std::string prefix_;
};

}  // namespace quorvin::pipeline
