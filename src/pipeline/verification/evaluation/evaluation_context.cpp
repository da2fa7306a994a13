#include "pipeline/verification/evaluation/evaluation_context.h"

#include <algorithm>
#include <ranges>

#include "base/files.h"
#include "base/regex.h"
#include "base/text.h"
#include "base/time.h"
#include "core/projects/project_meta.h"
#include "pipeline/verification/plan_documents.h"
#include "pipeline/verification/source_files.h"
#include "runtime/containers/docker.h"

namespace quorvin::pipeline {
namespace {

constexpr std::size_t RECENT_FILES_PER_SIDE = 10;

Json read_meta_if_present(const Path& project_dir) {
  return files::exists(core::project_meta_path(project_dir)) ? read_strict_meta(project_dir) : Json();
}

void add_recent_files(std::vector<Path> candidates, std::initializer_list<std::string_view> extensions,
                      std::vector<Path>& recent) {
  std::vector<std::pair<std::optional<TimePoint>, Path>> dated;
  for (Path& file : candidates) {
    if (!text::is_one_of(to_utf8(file.extension()), extensions)) continue;
    const auto modified = time::modified(file);
    dated.emplace_back(modified, std::move(file));
  }
  std::ranges::stable_sort(dated, [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [modified, file] : dated | std::views::take(RECENT_FILES_PER_SIDE)) recent.push_back(std::move(file));
}

std::vector<Path> test_files_among(const std::vector<Path>& candidates) {
  static const Regex patterns[] = {Regex(R"(test_.*\.py)"), Regex(R"(.*\.test\.ts)"), Regex(R"(.*\.test\.tsx)"),
                                   Regex(R"(.*\.spec\.ts)")};
  std::vector<Path> tests;
  for (const Regex& pattern : patterns) {
    std::ranges::copy_if(candidates, std::back_inserter(tests),
                         [&](const Path& file) { return pattern.matches(to_utf8(file.filename())); });
  }
  return tests;
}

}  // namespace

FeatureContext gather_feature_context(const Path& project_dir, const std::stop_token& stop) {
  const Json meta = read_meta_if_present(project_dir);
  const auto files_of = [&](std::string_view side) {
    return find_files(side_root(project_dir, json::at(meta, "structure"), side), stop);
  };
  FeatureContext context{.test_files = test_files_among(find_files(project_dir, stop)),
                         .has_readme = files::exists(project_dir / "README.md")};
  add_recent_files(files_of("frontend"), {".tsx", ".ts", ".jsx", ".js"}, context.changed_files);
  add_recent_files(files_of("backend"), {".py", ".js", ".ts"}, context.changed_files);
  return context;
}

MilestoneContext gather_milestone_context(const Path& project_dir) {
  read_meta_if_present(project_dir);  // A milestone out of a damaged description isn't worth a score.
  const auto has = [&](const char* name) { return files::exists(project_dir / name); };
  return {.has_compose_file = files::exists(runtime::compose_file(project_dir)),
          .has_readme = has("README.md"),
          .has_api_docs = has("docs/API.md") || has("docs/api.md") || has("backend/README.md")};
}

}  // namespace quorvin::pipeline
