#pragma once

#include <string>
#include <vector>

#include "agent/runner/events.h"

namespace quorvin::runtime {

/// Where the output of one build or start goes: to a listener, and to .delvare/docker-build-<time>.log. A fault of
/// either is logged, and holds up neither the other nor the work.
class BuildLog {
 public:
  /// Begins the file, and deletes all but the project's five newest.
  BuildLog(const Path& project_dir, std::string_view heading, agent::EventCallback on_event);

  const Path& file() const { return file_; }

  void add(const std::string& text) const;

 private:
  const Path file_;
  const agent::EventCallback on_event_;
};

struct StoredBuildLog {
  Path file;
  std::string timestamp;  ///< 20250301T142530
};

/// The newest first.
std::vector<StoredBuildLog> list_build_logs(const Path& project_dir);

}  // namespace quorvin::runtime
