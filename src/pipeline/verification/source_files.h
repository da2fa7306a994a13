#pragma once

#include <span>
#include <stop_token>
#include <vector>

#include "base/json.h"

namespace quorvin::pipeline {

/// The files at any depth, sorted, without entering links or the folders of those names. A dependency folder may hold
/// a million, so a stop request ends the search with what it has.
std::vector<Path> find_files(const Path& folder, const std::stop_token& stop,
                             std::span<const std::string_view> skipped_folders = {});

/// The folder that the description's `layout` names as "frontend_root" or "backend_root", else the one called `side`.
Path side_root(const Path& project_dir, const Json& layout, std::string_view side);

}  // namespace quorvin::pipeline
