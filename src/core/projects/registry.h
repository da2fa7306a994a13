#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/store.h"

namespace quorvin::core {

struct Project {
  std::string id;
  std::string name;
  Path path;
  Json record;  ///< All that the registry holds, as it holds it.
};

/// Throws for a record without a path, which must never be taken for the working folder.
Project project_of_record(const std::string& id, const Json& record);

/// projects.json: the projects that the server knows, by id, in the order they were added. Nothing is cached. A damaged
/// file makes the operations throw, and is left as it is.
class ProjectRegistry {
 public:
  ProjectRegistry();

  /// Project id to record.
  Json load_projects() const { return store_.load(); }

  /// Those that have a folder.
  std::vector<Project> projects() const;

  /// Throws as project_of_record() does.
  std::optional<Project> get_project(const std::string& id) const;

  /// The id of the first project whose path is this very text. None also when the file is damaged.
  std::optional<std::string> find_id(const Path& project_dir) const;

  /// Changes the map of records as one step; see JsonStore::update.
  template <class Change>
  auto update(Change&& change) {
    return store_.update(std::forward<Change>(change));
  }

  /// For the start-up, when nothing is running: drops each record's status, and sets the features that were in progress
  /// back to pending.
  void cleanup_stale_status();

 private:
  const JsonStore store_;
};

}  // namespace quorvin::core
