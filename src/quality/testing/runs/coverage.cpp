#include "quality/testing/runs/coverage.h"

#include "base/text.h"
#include "core/logging/logger.h"
#include "os/process.h"
#include "os/shell.h"

namespace quorvin::quality {
namespace {

constexpr core::Logger logger("backend.utils.test_coverage");
constexpr std::chrono::seconds TOOL_TIMEOUT = 120s;

/// Runs the tool, and gives the report that is there afterwards.
std::optional<Json> measure(const Path& project_dir, const std::string& script, const Path& report,
                            const std::stop_token& stop) {
  const os::RunResult result =
      os::run({.args = os::shell_args(script), .cwd = project_dir}, {.timeout = TOOL_TIMEOUT, .stop = stop});
  if (result.stopped()) throw std::runtime_error("服务正在关闭");
  if (result.timed_out()) {
    throw std::runtime_error(fmt::format("Command '{}' timed out after {} seconds", script, TOOL_TIMEOUT.count()));
  }
  if (!files::exists(project_dir / report)) return std::nullopt;
  return std::make_optional(json::parse(files::read_text(project_dir / report)));
}

StatementCounts backend_counts(const Json& summary) {
  return {.statements = json::integer(summary, "num_statements"),
          .missing = json::integer(summary, "missing_lines"),
          .covered = json::integer(summary, "covered_lines")};
}

void add_backend(Coverage& coverage, const Path& project_dir, const std::stop_token& stop) {
  if (!files::exists(project_dir / "pytest.ini") && !files::exists(project_dir / "pyproject.toml")) return;
  const auto report =
      measure(project_dir, "python -m pytest --cov=. --cov-report=json --cov-report=term", "coverage.json", stop);
  if (!report) return;

  const Json& totals = json::at(*report, "totals");
  coverage.total_percent = json::number(totals, "percent_covered");
  coverage.summary = backend_counts(totals);
  for (const auto& [file, entry] : json::object(*report, "files").items()) {
    const Json& summary = json::at(entry, "summary");
    coverage.files.push_back({file, json::number(summary, "percent_covered"), backend_counts(summary)});
  }
}

void add_frontend(Coverage& coverage, const Path& project_dir, const std::stop_token& stop) {
  if (!files::exists(project_dir / "frontend" / "package.json")) return;
  const auto report = measure(project_dir, "cd frontend && npm run test:coverage 2>&1 || true",
                              "frontend/coverage/coverage-summary.json", stop);
  if (!report) return;

  coverage.total_percent = json::number(json::at(*report, {"total", "lines"}), "pct");
  for (const auto& [file, entry] : json::as_object(*report).items()) {
    if (file == "total") continue;
    const Json& lines = json::at(entry, "lines");
    const std::int64_t total = json::integer(lines, "total");
    const std::int64_t covered = json::integer(lines, "covered");
    coverage.files.push_back({file, json::number(lines, "pct"), {total, total - covered, covered}});
  }
}

}  // namespace

void to_json(Json& json, const StatementCounts& counts) {
  json = {{"statements", counts.statements}, {"missing", counts.missing}, {"covered", counts.covered}};
}

void to_json(Json& json, const FileCoverage& file) {
  json = {{"file", file.file}, {"coverage", file.percent}};
  json.update(Json(file.counts));
}

void to_json(Json& json, const Coverage& coverage) {
  json = {{"total_coverage", coverage.total_percent}, {"files", coverage.files}, {"summary", coverage.summary}};
}

std::optional<Coverage> run_coverage_analysis(const Path& project_dir, std::string_view target,
                                              const std::stop_token& stop) {
  Coverage coverage;
  try {
    if (text::is_one_of(target, {"backend", "all"})) add_backend(coverage, project_dir, stop);
  } catch (const std::runtime_error& error) {
    logger.error("覆盖率分析失败: {}", error.what());
    return std::nullopt;
  }
  try {
    if (text::is_one_of(target, {"frontend", "unit", "all"})) add_frontend(coverage, project_dir, stop);
  } catch (const std::runtime_error& error) {
    logger.error("前端覆盖率分析失败: {}", error.what());
  }
  return coverage.files.empty() ? std::nullopt : std::optional(std::move(coverage));
}

}  // namespace quorvin::quality
