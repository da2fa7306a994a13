#pragma once

#include <stop_token>
#include <string>

#include "os/path.h"

// What changes a project's repository. Any thread may call these; failures are logged and returned, not thrown. A
// `file_path` is a file or folder of the project, and never a pattern.
namespace quorvin::workspace {

struct GitOutcome {
  bool ok = false;
  std::string text;  ///< For the user: what was done, or what went wrong.
};

/// Whether the folder holds a `.git` folder. No operation ever reaches a repository that merely encloses the project.
bool is_git_repo(const Path& project_dir);

/// Makes the folder, which alone may throw, and in it an empty repository whose first branch is "main".
GitOutcome git_init(const Path& project_dir);

/// Stages the whole working tree and commits as the agent, also when nothing has changed.
GitOutcome git_commit(const Path& project_dir, const std::string& message);

GitOutcome git_add_all(const Path& project_dir);
GitOutcome git_add_file(const Path& project_dir, const std::string& file_path);

GitOutcome git_unstage_all(const Path& project_dir, const std::stop_token& stop);
GitOutcome git_unstage_file(const Path& project_dir, const std::string& file_path);

/// These put back what the index holds.
GitOutcome git_discard_all(const Path& project_dir, const std::stop_token& stop);
GitOutcome git_discard_file(const Path& project_dir, const std::string& file_path, const std::stop_token& stop);

}  // namespace quorvin::workspace
