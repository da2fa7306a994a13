#include "quality/testing/runs/coverage_report.h"

#include <fmt/format.h>

#include <algorithm>

namespace quorvin::quality {
namespace {

constexpr double EXCELLENT_PERCENT = 80;
constexpr double GOOD_PERCENT = 60;
constexpr int MAX_FILES_IN_ADVICE = 5;

constexpr std::string_view REPORT = R"(# 测试覆盖率报告

## 总体覆盖率

**{:.1f}%**

- 总语句数: {}
- 已覆盖: {}
- 未覆盖: {}

## 文件覆盖率

| 文件 | 覆盖率 | 语句数 | 已覆盖 | 未覆盖 |
|------|--------|--------|--------|--------|
{}

## 覆盖率等级

- ✅ 优秀: ≥ 80%
- ⚠️ 良好: 60% - 80%
- ❌ 需改进: < 60%

## 建议

{})";

std::string_view mark_of(double percent) {
  if (percent >= EXCELLENT_PERCENT) return "✅";
  return percent >= GOOD_PERCENT ? "⚠️" : "❌";
}

std::string table_rows(std::vector<FileCoverage> files) {
  std::ranges::stable_sort(files, {}, &FileCoverage::percent);
  std::string rows;
  for (const auto& [file, percent, counts] : files) {
    rows += fmt::format("| {} {} | {:.1f}% | {} | {} | {} |\n", mark_of(percent), file, percent, counts.statements,
                        counts.covered, counts.missing);
  }
  return rows;
}

std::string advice(const std::vector<FileCoverage>& files) {
  std::string lines;
  int named = 0;
  for (const FileCoverage& file : files) {
    if (file.percent >= GOOD_PERCENT) continue;
    lines += fmt::format("- {} ({:.1f}%)\n", file.file, file.percent);
    if (++named == MAX_FILES_IN_ADVICE) break;
  }
  return lines.empty() ? "所有文件覆盖率良好！继续保持。\n" : "以下文件覆盖率较低，建议增加测试用例：\n\n" + lines;
}

}  // namespace

std::string generate_coverage_report(const Coverage& coverage) {
  const auto& [statements, missing, covered] = coverage.summary;
  return fmt::format(REPORT, coverage.total_percent, statements, covered, missing, table_rows(coverage.files),
                     advice(coverage.files));
}

}  // namespace quorvin::quality
