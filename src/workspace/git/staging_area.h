#pragma once

#include <mutex>

#include "workspace/git/repository.h"

namespace quorvin::workspace::git {

/// A repository's index, held for changing. The library fails when it finds the index locked, so our own threads take
/// turns here. Each change is written at once; failures throw.
///
/// A `path` is taken literally, and stands for all that lies beneath it too.
class StagingArea {
 public:
  explicit StagingArea(const Path& project_dir);

  void stage(const std::string& path);
  /// Sets the entries back to what HEAD holds.
  void unstage(const std::string& path);

  /// Commits what is staged as the agent, which also concludes a merge. Returns the short hash.
  std::string commit(const std::string& message);

 private:
  bool add(const std::string& entry);
  std::string entry_name(const std::string& path) const;
  std::vector<Commit> next_parents() const;

  const Path project_dir_;
  const std::unique_lock<std::recursive_mutex> turn_;
  const Repository repository_;
  const Index index_;
};

}  // namespace quorvin::workspace::git
