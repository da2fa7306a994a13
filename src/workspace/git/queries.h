#pragma once

#include "base/json.h"

// What a project's repository holds. Nothing here throws.
namespace quorvin::workspace {

/// {"staged", "unstaged", "untracked"}; on a failure all three are empty and follow an "error".
Json git_diff_structured(const Path& project_dir);

/// Untracked files count too.
bool has_uncommitted_changes(const Path& project_dir);

/// {"commits"}, newest first; on a failure that is empty and follows an "error".
Json git_log_structured(const Path& project_dir, std::int64_t count);

/// {"hash", "author", "message"}; null when there is none.
Json get_last_commit(const Path& project_dir);

/// "HEAD" when that is detached, "unknown" before the first commit.
std::string get_current_branch(const Path& project_dir);

}  // namespace quorvin::workspace
