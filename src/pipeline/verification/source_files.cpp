#include "pipeline/verification/source_files.h"

#include "base/files.h"
#include "base/text.h"

namespace quorvin::pipeline {

std::vector<Path> find_files(const Path& folder, const std::stop_token& stop,
                             std::span<const std::string_view> skipped_folders) {
  std::vector<Path> found;
  for (Path& entry : files::list(folder)) {
    if (stop.stop_requested()) break;
    std::error_code ignored;
    if (files::is_file(entry)) {
      found.push_back(std::move(entry));
    } else if (!fs::is_symlink(entry, ignored) && !text::is_one_of(to_utf8(entry.filename()), skipped_folders)) {
      std::ranges::move(find_files(entry, stop, skipped_folders), std::back_inserter(found));
    }
  }
  return found;
}

Path side_root(const Path& project_dir, const Json& layout, std::string_view side) {
  return (project_dir / to_path(json::text(layout, fmt::format("{}_root", side), side))).lexically_normal();
}

}  // namespace quorvin::pipeline
