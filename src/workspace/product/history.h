#pragma once

#include "base/json.h"

// The product chat's messages. They are in one file from before the chat had windows; while that is empty, the windows'
// histories stand in for it, merged by time. Lists of messages are JSON arrays, oldest first.
namespace quorvin::workspace {

/// Appends to the single file, adding "id" and "timestamp" when absent. Throws when that file is damaged.
void save_conversation(const Path& project_dir, Json message);

/// Creates nothing in the project.
Json whole_history(const Path& project_dir);

/// Sets the product folders up first. With a positive `limit`, the page that ends `offset` messages before the newest.
Json load_conversations(const Path& project_dir, std::int64_t offset = 0, std::int64_t limit = 0);
std::size_t load_conversations_total(const Path& project_dir);

/// Empty for an unknown window or a damaged file.
Json load_window_conversations(const Path& project_dir, std::string_view window_id);

/// Empties the single file; the windows keep their histories.
void clear_conversations(const Path& project_dir);

}  // namespace quorvin::workspace
