#include "workspace/browser/tree.h"

#include <algorithm>
#include <array>

#include "base/files.h"
#include "base/folder.h"
#include "base/text.h"
#include "core/logging/logger.h"

namespace quorvin::workspace {
namespace {

constexpr core::Logger logger("backend.api.files");

constexpr int MAX_DEPTH = 10;
constexpr int MAX_ENTRIES = 5000;

/// Besides the names that begin with a dot. Files of these names are left out too.
constexpr std::array EXCLUDED_DIRS{"__pycache__", "build", "dist", "egg-info", "node_modules", "venv"};
constexpr std::array EXCLUDED_EXTENSIONS{".dll", ".dylib", ".exe", ".pyc", ".pyo", ".so"};

bool is_excluded(std::string_view name) {
  return (name.starts_with('.') && name != ".env") || text::is_one_of(name, EXCLUDED_DIRS);
}

struct Entry {
  bool is_file;
  std::string lower_name;
  Path path;
  bool leads_out;  ///< A link to a place outside the root, which is shown but not entered.

  auto operator<=>(const Entry&) const = default;
};

bool leads_out(const fs::directory_entry& entry, const Path& root) {
  std::error_code error;
  return entry.is_symlink(error) && !files::confine(root, to_utf8(entry.path().lexically_relative(root)));
}

std::vector<Entry> shown_entries(const Path& folder, const Path& root) {
  std::vector<Entry> entries;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; entry != end; entry.increment(error)) {
    const Path& path = entry->path();
    const std::string name = to_utf8(path.filename());
    if (is_excluded(name)) continue;
    std::error_code dangling;
    const bool is_file =
        entry->is_regular_file(dangling) && !text::is_one_of(files::lower_extension(path), EXCLUDED_EXTENSIONS);
    if (is_file || entry->is_directory(dangling)) {
      entries.push_back({is_file, text::lower(name), path, leads_out(*entry, root)});
    }
  }
  if (error) logger.debug("无法读取目录 {}: {}", folder, error.message());
  std::ranges::sort(entries);
  return entries;
}

Json children_of(const Path& folder, const Path& root, int depth, int& total) {
  Json children = Json::array();
  if (depth > MAX_DEPTH) return children;
  for (const Entry& entry : shown_entries(folder, root)) {
    if (total >= MAX_ENTRIES) break;
    ++total;
    Json child = {{"name", entry.path.filename()},
                  {"type", entry.is_file ? "file" : "directory"},
                  {"path", entry.path.lexically_relative(root)}};
    if (!entry.is_file) {
      child["children"] = entry.leads_out ? Json::array() : children_of(entry.path, root, depth + 1, total);
    }
    children.push_back(std::move(child));
  }
  return children;
}

}  // namespace

FileTree build_tree(const Path& root) {
  FileTree tree;
  tree.entries = children_of(root, root, 0, tree.total);
  return tree;
}

}  // namespace quorvin::workspace
