#include "workspace/guidance/key_files.h"

#include <algorithm>

#include "base/files.h"
#include "base/folder.h"
#include "base/text.h"

namespace quorvin::workspace {
namespace {

constexpr std::size_t MAX_PATTERNS = 5;
constexpr std::size_t MAX_FILES = 15;

using Names = std::vector<std::string_view>;

struct Side {
  std::string_view root_key;
  std::string_view default_root;
  Names key_folders;
  std::string_view glob;
  Names source_endings;
  Names test_endings;
  Names skipped_folders;
};

const Side BACKEND = {.root_key = "backend_root",
                      .default_root = "backend",
                      .key_folders = {"routes", "api", "controllers", "services", "models", "middleware"},
                      .glob = "*.ts / *.js / *.py",
                      .source_endings = {".ts", ".js", ".py"},
                      .test_endings = {".test.ts", ".spec.js"},
                      .skipped_folders = {"node_modules", "__pycache__", ".git", "dist", "build"}};

const Side FRONTEND = {
    .root_key = "frontend_root",
    .default_root = "frontend",
    .key_folders = {"src/pages", "src/views", "src/components", "src/api", "src/services", "src/hooks"},
    .glob = "*.tsx / *.jsx",
    .source_endings = {".tsx", ".jsx"},
    .test_endings = {".test.tsx", ".spec.jsx"},
    .skipped_folders = {"node_modules", ".git", "dist", "build"}};

bool ends_in(std::string_view name, const Names& endings) {
  return std::ranges::any_of(endings, [&](std::string_view ending) { return name.ends_with(ending); });
}

void collect_sources(const Path& folder, const Side& side, std::vector<Path>& sources) {
  for (const Path& entry : files::list(folder)) {
    const std::string name = to_utf8(entry.filename());
    if (files::is_file(entry)) {
      if (ends_in(name, side.source_endings) && !ends_in(name, side.test_endings)) sources.push_back(entry);
    } else if (std::error_code ignored; !fs::is_symlink(entry, ignored)) {
      if (!text::is_one_of(name, side.skipped_folders)) collect_sources(entry, side, sources);
    }
  }
}

/// Returns the side's folder patterns, and adds its source files.
std::vector<std::string> scan_side(const Path& project_dir, const Json& structure, const Side& side,
                                   std::vector<Path>& sources) {
  const std::string root = json::text(structure, side.root_key, side.default_root);
  if (!files::confine(project_dir, root)) return {};  // A model wrote it, and may have written "/".

  const Path folder = project_dir / to_path(root);
  collect_sources(folder, side, sources);
  std::vector<std::string> patterns;
  for (const std::string_view name : side.key_folders) {
    if (patterns.size() < MAX_PATTERNS && files::exists(folder / name)) {
      patterns.push_back(fmt::format("{}/{}/{}", root, name, side.glob));
    }
  }
  return patterns;
}

}  // namespace

KeyFiles KeyFiles::scan(const Path& project_dir, const Json& structure) {
  std::vector<Path> sources;
  KeyFiles found{.backend_patterns = scan_side(project_dir, structure, BACKEND, sources),
                 .frontend_patterns = scan_side(project_dir, structure, FRONTEND, sources)};
  for (const Path& file : files::newest_first(std::move(sources))) {
    if (found.implemented.size() == MAX_FILES) break;
    found.implemented.push_back(to_utf8(file.lexically_relative(project_dir).lexically_normal()));
  }
  return found;
}

}  // namespace quorvin::workspace
