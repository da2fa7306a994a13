#include "pipeline/stores/test_runs/test_reports.h"

#include "base/text.h"
#include "base/time.h"
#include "core/logging/logger.h"
#include "pipeline/stores/test_runs/report_page.h"
#include "pipeline/stores/test_runs/test_history.h"

namespace quorvin::pipeline {
namespace {

using fmt::arg;
using text::escape_html;
using Tests = std::vector<TestItem>;

constexpr core::Logger logger("backend.utils.test_report");

constexpr const char* TIME_FORMAT = "%Y-%m-%d %H:%M:%S";

constexpr std::string_view MARKDOWN_OVERVIEW = R"(# 测试报告

**生成时间**: {time}
**测试框架**: {framework}
**测试目标**: {target}

## 📊 测试概览

| 指标 | 数值 |
|------|------|
| 总用例数 | {total} |
| ✅ 通过 | {passed} ({pass_rate:.1f}%) |
| ❌ 失败 | {failed} |
| ⏭️ 跳过 | {skipped} |
| ⏱️ 执行时间 | {duration:.2f}s |

)";

/// What a report says of a stored run.
class ReportedRun {
 public:
  explicit ReportedRun(const Json& run) : run_(run) {
    if (!json::at(run, "summary").is_object()) throw std::invalid_argument("the test run has no summary");
    if (!json::at(run, "tests").is_array()) throw std::invalid_argument("the test run has no tests");
  }

  std::string label(std::string_view member) const { return json::display(run_, member); }
  std::int64_t count(std::string_view name) const { return json::integer(json::at(run_, "summary"), name); }
  double duration() const { return json::number(json::at(run_, "summary"), "duration"); }

  double pass_rate() const {
    const auto total = static_cast<double>(count("total"));
    return total > 0 ? static_cast<double>(count("passed")) / total * 100 : 0;
  }

  std::string recorded_at() const {
    const auto timestamp = time::parse_iso(label("timestamp"));
    if (!timestamp) throw std::invalid_argument("the test run has no valid timestamp");
    return time::local(TIME_FORMAT, *timestamp);
  }

  Tests tests_that(std::string_view status) const {
    Tests tests;
    for (const Json& test : json::array(run_, "tests")) {
      if (json::text(test, "status") != status) continue;
      tests.push_back({.name = json::display(test, "name"),
                       .file = json::display(test, "file"),
                       .error = json::display(test, "error", "未知错误")});
    }
    return tests;
  }

 private:
  const Json& run_;
};

std::string markdown_names(const Tests& tests) {
  std::string list;
  for (const TestItem& test : tests) list += fmt::format("- `{}`\n", test.name);
  return list;
}

std::string markdown_failures(const Tests& tests) {
  if (tests.empty()) return "";
  std::string section = fmt::format("\n## ❌ 失败用例详情\n\n共 {} 个用例失败：\n\n", tests.size());
  for (int number = 1; const TestItem& test : tests) {
    section +=
        fmt::format("\n### {}. {}\n\n**文件**: `{}`\n**错误**: {}\n\n", number++, test.name, test.file, test.error);
  }
  return section;
}

std::string markdown_passes(const Tests& tests) {
  if (tests.empty()) return "";
  return fmt::format("\n## ✅ 通过用例\n\n共 {} 个用例通过。\n\n", tests.size()) +
         fmt::format("<details>\n<summary>点击查看详情</summary>\n\n{}\n</details>\n", markdown_names(tests));
}

std::string markdown_skips(const Tests& tests) {
  if (tests.empty()) return "";
  return fmt::format("\n## ⏭️ 跳过用例\n\n共 {} 个用例被跳过。\n\n{}", tests.size(),
                     markdown_names(tests));
}

std::string html_section(std::string_view section, std::string_view item, const Tests& tests) {
  if (tests.empty()) return "";
  std::string items;
  for (const TestItem& test : tests) {
    items += fmt::format(fmt::runtime(item), arg("name", escape_html(test.name)), arg("file", escape_html(test.file)),
                         arg("error", escape_html(test.error)));
  }
  return fmt::format(fmt::runtime(section), arg("count", tests.size()), arg("items", items));
}

}  // namespace

std::string generate_markdown_report(const Json& record) {
  const ReportedRun run(record);
  const std::string overview = fmt::format(fmt::runtime(MARKDOWN_OVERVIEW), arg("time", run.recorded_at()),
                                           arg("framework", run.label("framework")), arg("target", run.label("target")),
                                           arg("total", run.count("total")), arg("passed", run.count("passed")),
                                           arg("pass_rate", run.pass_rate()), arg("failed", run.count("failed")),
                                           arg("skipped", run.count("skipped")), arg("duration", run.duration()));
  return overview + markdown_failures(run.tests_that("failed")) + markdown_passes(run.tests_that("passed")) +
         markdown_skips(run.tests_that("skipped")) +
         fmt::format("\n---\n\n*报告生成于 {}*\n", time::local(TIME_FORMAT));
}

std::string generate_html_report(const Json& record) {
  const ReportedRun run(record);
  const std::string sections = html_section(report_page::FAILURES, report_page::FAILURE, run.tests_that("failed")) +
                               html_section(report_page::PASSES, report_page::PASS, run.tests_that("passed"));
  return fmt::format(fmt::runtime(report_page::PAGE), arg("id", escape_html(run.label("id"))),
                     arg("style", report_page::STYLE), arg("time", run.recorded_at()),
                     arg("framework", escape_html(run.label("framework"))),
                     arg("target", escape_html(run.label("target"))), arg("total", run.count("total")),
                     arg("passed", run.count("passed")), arg("pass_rate", run.pass_rate()),
                     arg("failed", run.count("failed")), arg("duration", run.duration()), arg("sections", sections));
}

Path reports_dir(const Path& project_dir) {
  return get_testing_dir(project_dir) / "reports";
}

Path save_report(const Path& project_dir, std::string_view run_id, std::string_view content,
                 std::string_view extension) {
  const std::string name = fmt::format("{}.{}", run_id, extension);
  // The id of an agent's run holds the feature's category, which a model wrote.
  if (run_id.empty() || !files::is_plain_name(name)) throw std::invalid_argument("no valid report name: " + name);
  Path file = reports_dir(project_dir) / to_path(name);
  os::replace_file(file, content);
  return file;
}

std::optional<Path> auto_generate_report(const Path& project_dir, const Json& run, ReportFormat format) {
  try {
    const bool html = format == ReportFormat::html;
    const std::string report = html ? generate_html_report(run) : generate_markdown_report(run);
    const Path file = save_report(project_dir, json::display(run, "id"), report, html ? "html" : "md");
    logger.info("自动生成测试报告: {}", file);
    return file;
  } catch (const std::exception& error) {
    logger.error("自动生成测试报告失败: {}", error.what());
    return std::nullopt;
  }
}

}  // namespace quorvin::pipeline
