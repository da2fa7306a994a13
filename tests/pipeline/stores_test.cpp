#include "base/time.h"
#include "pipeline/stores/bug_tasks.h"
#include "pipeline/stores/dev_data.h"
#include "pipeline/stores/json_extraction.h"
#include "pipeline/stores/test_runs/test_framework.h"
#include "pipeline/stores/test_runs/test_history.h"
#include "pipeline/stores/test_runs/test_output.h"
#include "support/testing.h"

namespace quorvin::pipeline {
namespace {

const Path& project() {
  return test::sandbox().root();
}

std::vector<std::string> bug_ids(const BugFilter& filter) {
  std::vector<std::string> ids;
  for (const BugReport& report : list_bug_reports(project(), filter)) ids.push_back(report.id());
  return ids;
}

TestRun sample_run() {
  return build_standard_test_run({.id = "r",
                                  .timestamp = "2025-03-01T14:02:11.123456",
                                  .framework = "smoke",
                                  .target = "all",
                                  .tests = {{.name = "a", .status = "passed", .duration = 0.1234},
                                            {.name = "<b>", .status = "failed", .file = "f"},
                                            {.name = "c"},
                                            {.status = "timedOut"}}});
}

TEST(BugReports, AreNumberedByTheDayAndKeepADamagedFileAside) {
  test::write_file(bug_reports_path(project()), R"({"reports": [)");
  EXPECT_THAT(load_bug_reports(project()), IsEmpty());
  const std::string first = create_bug_report(project(), {.title = "a"}).id();
  EXPECT_EQ(first, time::local("bug_%Y%m%d_001"));
  EXPECT_EQ(os::read_file(project() / ".delvare/bug-reports.json.bak"), R"({"reports": [)");

  create_bug_report(project(), {});
  EXPECT_TRUE(delete_bug_report(project(), first));
  EXPECT_FALSE(delete_bug_report(project(), first));
  EXPECT_THAT(create_bug_report(project(), {}).id(), EndsWith("_003"));
}

TEST(BugReports, AreListedNewestFirstAndChangeStatusOnlyFromTheExpectedOne) {
  test::write_json(bug_reports_path(project()), R"({"note": 1, "reports": [{"id": "undated"}, 7,
      {"id": "a", "created_at": "1", "source": "dev", "status": "fixing"},
      {"id": "b", "created_at": "2", "source": "uat", "status": "fixing"},
      {"id": "c", "created_at": "1", "source": "dev", "status": "pending"}]})"_j);
  EXPECT_THAT(bug_ids({}), ElementsAre("b", "a", "c", "undated"));

  EXPECT_TRUE(set_bug_status(project(), "a", BugStatus::fixed, BugStatus::fixing));
  EXPECT_FALSE(set_bug_status(project(), "c", BugStatus::fixed, BugStatus::fixing));
  EXPECT_FALSE(set_bug_status(project(), "unknown", BugStatus::fixed));
  EXPECT_THAT(bug_ids({"dev", "fixed"}), ElementsAre("a"));
  EXPECT_TRUE(get_bug_report(project(), "a")->record().contains("updated_at"));
  EXPECT_EQ(test::read_json(bug_reports_path(project()))["note"], 1);
}

TEST(BugTasks, SayWhatTheAnalysisFound) {
  const BugReport report(R"({"title": "t", "ai_analysis": {"root_cause": "r", "affected_files": ["a", "b"]}})"_j);
  Features tasks = features_in(R"([{"id": 4}, {}])"_j);
  EXPECT_EQ(append_bug_task(tasks, describe_bug_fix(report), {{"bug_id", "x"}}), 5);
  EXPECT_EQ(tasks.back().record(), R"({"id": 5, "category": "bugfix",
      "description": "[Bug修复] t\n问题描述: \n根因分析: r\n涉及文件: a, b",
      "priority": 1, "passes": false, "status": "pending", "bug_id": "x"})"_j);
}

TEST(DevData, CountsSessionsIntoAnIncompleteFileAndKeepsThirtyDays) {
  Json stats = {{"total_tokens", 5}};
  for (int day = 0; day < 30; ++day) stats["history"].push_back({{"date", std::to_string(day)}});
  const Path file = test::write_json(project() / ".delvare/dev/stats.json", stats);

  increment_session(project(), 10);
  EXPECT_EQ(Json(increment_session(project(), 20)), R"({"total_sessions": 2, "total_tokens": 35})"_j);
  const Json history = test::read_json(file)["history"];
  EXPECT_EQ(history.size(), 30U);
  EXPECT_EQ(history.front()["date"], "1");
  EXPECT_EQ(history.back(), (Json{{"date", time::local("%Y-%m-%d")}, {"sessions", 2}, {"tokens", 30}}));
}

TEST(DevData, KeepsThePauseReasonUntilItIsCleared) {
  save_pause_reason(project(), "why");
  EXPECT_THAT(json::compact(load_pause_reason(project()).value()), StartsWith(R"({"reason":"why","detail":{},"time)"));
  clear_pause_reason(project());
  EXPECT_FALSE(load_pause_reason(project()).has_value());
}

TEST(TestRuns, AreReportedInMarkdownAndEscapedHtml) {
  const Json run = sample_run();
  EXPECT_EQ(run["tests"][3], R"({"name": "unnamed-test", "status": "timedOut", "file": "unknown", "duration": 0.0})"_j);
  EXPECT_THAT(
      generate_markdown_report(run),
      StartsWith("# 测试报告\n\n**生成时间**: 2025-03-01 14:02:11\n**测试框架**: smoke\n**测试目标**: all\n\n"
                 "## 📊 测试概览\n\n| 指标 | 数值 |\n|------|------|\n| 总用例数 | 4 |\n| ✅ 通过 | 1 (25.0%) |\n"
                 "| ❌ 失败 | 1 |\n| ⏭️ 跳过 | 2 |\n| ⏱️ 执行时间 | 0.12s |\n\n\n"
                 "## ❌ 失败用例详情\n\n共 1 个用例失败：\n\n\n### 1. <b>\n\n**文件**: `f`\n**错误**: 未知错误\n\n\n"
                 "## ✅ 通过用例\n\n共 1 个用例通过。\n\n<details>\n<summary>点击查看详情</summary>\n\n"
                 "- `a`\n\n</details>\n\n## ⏭️ 跳过用例\n\n共 1 个用例被跳过。\n\n- "
                 "`c`\n\n---\n\n*报告生成于 "));
  EXPECT_THAT(generate_html_report(run),
              testing::AllOf(HasSubstr("❌ 失败用例 (1)"), HasSubstr("&lt;b&gt;"), Not(HasSubstr("<b>"))));
}

TEST(TestRuns, KeepTheLastFiftyAndAreReportedDespiteADamagedHistory) {
  const Path file = get_testing_dir(project()) / "test-runs.json";
  test::write_json(file, {{"runs", std::vector<Json>(50, Json::object())}});
  TestRun run = sample_run();
  run.extra = {{"id", "../escape"}};
  EXPECT_FALSE(persist_test_run_and_report(project(), run));
  const Json runs = load_test_runs(project())["runs"];
  EXPECT_EQ(runs.size(), 50U);
  EXPECT_EQ(runs[0]["id"], "../escape");

  test::write_file(file, "{}");
  EXPECT_EQ(persist_test_run_and_report(project(), sample_run(), ReportFormat::html),
            project() / ".delvare/testing/reports/r.html");
  EXPECT_EQ(os::read_file(file), "{}");
}

TEST(TestOutput, OfPytestIncludesTheTestsOfClasses) {
  const std::string output = "t/a.py::one PASSED [ 50%]\nt/a.py::Cart::two FAILED\nFAILED t/a.py::Cart::two - assert\n";
  EXPECT_EQ(Json(parse_test_output(output, "pytest").tests), R"([
      {"name": "t/a.py::one", "status": "passed", "file": "t/a.py"},
      {"name": "t/a.py::Cart::two", "status": "failed", "file": "t/a.py", "error": "查看详细日志"}])"_j);
  EXPECT_EQ(Json(parse_test_output(output + "7 passed, 2 failed in 0.42s", "pytest").summary),
            R"({"total": 9, "passed": 7, "failed": 2, "skipped": 0, "duration": 0.42})"_j);
  EXPECT_EQ(parse_test_output("✓ a\nFAIL b\nother", "vitest").summary.total(), 2);
}

TEST(TestOutput, OfPlaywrightIsReadThroughNestedSuites) {
  const TestResults results = parse_playwright_json_report(R"({"suites": [{"title": "a", "file": "a.ts", "suites": [
      {"suites": [{"title": " b ", "specs": [{"title": "c", "tests": [{"results": [
          {"status": "timedOut", "duration": 800, "error": {"message": "late ", "stack": "at x"}},
          {"status": "passed", "duration": 1200}]}]}]}]}]}, {"specs": [{"tests": [{"status": "skipped"}]}]}]})");
  EXPECT_EQ(Json(results.tests), R"([
      {"name": "a > b > c", "status": "failed", "file": "a.ts", "duration": 2.0, "error": "late\nat x"},
      {"name": "unnamed-spec", "status": "skipped", "file": "playwright", "duration": 0.0}])"_j);
  EXPECT_EQ(Json(results.summary), R"({"total": 2, "passed": 0, "failed": 1, "skipped": 1, "duration": 2.0})"_j);
  EXPECT_EQ(parse_playwright_json_report(R"({"stats": {"expected": 1, "duration": 800}})").summary.duration, 0.8);
  EXPECT_EQ(parse_playwright_json_report("Error").summary.total(), 0);
}

TEST(TestFrameworks, AreDetectedByTarget) {
  test::write_file(project() / "pytest.ini", "");
  test::write_json(project() / "frontend/package.json", R"({"scripts": {"test": "x", "test:e2e": "y"}})"_j);
  for (const auto& [target, framework] : {std::pair{"all", "pytest"}, {"e2e", "playwright"}, {"unit", "npm-test"}}) {
    EXPECT_EQ(detect_test_framework(project(), target).value().framework, framework);
  }
  test::write_file(project() / "frontend/package.json", "{");
  EXPECT_FALSE(detect_test_framework(project(), "frontend"));
}

TEST(JsonExtraction, FindsAFieldInProseAndRepairsACutArray) {
  const std::pair<const char*, Json> cases[] = {
      {"```json\n{\"other\": 1}\n``` then ```json {\"a\": {}, \"groups\": 2}```", 2},
      {R"(Here: {"groups": [{"a": 1}]}, as asked.)", R"([{"a": 1}])"_j},
      {R"({"groups" : [{"a": {"b": 1}}, {broken}, {"a": 2}, {"a": )", R"([{"a": {"b": 1}}, {"a": 2}])"_j},
      {R"(no "groups" here)", nullptr}};
  for (const auto& [answer, expected] : cases) EXPECT_EQ(extract_json_field(answer, "groups"), expected) << answer;
}

}  // namespace
}  // namespace quorvin::pipeline
