#include "base/json_choice.h"
#include "core/ports/port_environment.h"
#include "pipeline/stores/test_runs/test_output.h"
#include "pipeline/verification/checks/checks.h"
#include "pipeline/verification/checks/milestone_run.h"

namespace quorvin::pipeline {
namespace {

struct TestTimedOut : std::runtime_error {
  explicit TestTimedOut(Duration limit) : std::runtime_error("E2E 测试" + timed_out_after(limit)) {}
};

/// In place of each malformed sequence a command's output has U+FFFD, which a report is better without.
std::string without_invalid_bytes(std::string_view output) {
  return text::replace_all(output, "\uFFFD", "");
}

bool has_playwright_config(const Path& project_dir) {
  return files::exists(project_dir / "playwright.config.ts") || files::exists(project_dir / "playwright.config.js");
}

void report_missing_config(Check& check, const std::vector<Json>& tests, MilestoneRun& run) {
  std::vector<std::string> wanted;
  for (const Json& test : tests) {
    wanted.push_back(fmt::format("test_file={}, description={}", json::display(test, "test_file", "?"),
                                 json::display(test, "description", "?")));
    run.add_failure(json::first_set(test, {"description", "test_file"}, "e2e"),
                    json::first_set(test, {"test_file"}, "playwright.config.ts"), "未找到 playwright.config.ts/js");
  }
  check.fail(
      "未找到 playwright.config.ts/js，无法执行 e2e 测试。"
      "请先安装 Playwright（npx playwright install --with-deps chromium）并创建 playwright.config.ts，"
      "然后编写以下 e2e 测试文件: [{}]",
      text::join(wanted, "; "));
}

void report_failed_file(Check& check, const std::string& description, std::string_view output) {
  try {
    const Json report = json::parse(output);
    const std::string count = json::first_set(json::at(report, "stats"), {"failed", "unexpected"}, "0");
    check.fail("E2E 测试失败: {} ({} 个测试失败)", description, count);
  } catch (const json::ParseError& error) {
    gate_logger.debug("E2E test result JSON parse failed: {}", error.what());
    check.fail("E2E 测试失败: {}", description);
  }
}

void run_playwright(Check& check, const std::string& file, const std::string& description, MilestoneRun& run) {
  const auto outcome = check.run({.args = {"npx", "playwright", "test", file, "--reporter=json"},
                                  .cwd = check.project_dir,
                                  .env = core::build_project_port_env(check.project_dir)},
                                 check.timing.command_limit);
  if (outcome.timed_out()) throw TestTimedOut(check.timing.command_limit);

  const std::string output = without_invalid_bytes(outcome.output);
  const auto tests = parse_playwright_json_report(output, file).tests;
  if (!tests.empty()) {
    for (const TestItem& test : tests) run.add(test);
  } else if (outcome.ok()) {
    run.add({.name = description, .status = "passed", .file = file});
  } else {
    run.add_failure(description, file, text::trim(without_invalid_bytes(outcome.errors)));
  }
  if (!outcome.ok()) report_failed_file(check, description, output);
}

void run_test(Check& check, const Json& test, MilestoneRun& run) {
  const std::string file = json::first_set(test, {"test_file"});
  const std::string description = json::display(test, "description", file);
  if (file.empty()) {
    check.fail("E2E 测试配置缺少 test_file: {}", description);
    run.add_failure(description.empty() ? "e2e" : description, "playwright", "E2E 测试配置缺少 test_file");
  } else if (const auto path = files::confine(check.project_dir, file); !path || !files::exists(*path)) {
    check.fail("E2E 测试文件不存在: {}", file);
    run.add_failure(description, file, "E2E 测试文件不存在");
  } else {
    run_playwright(check, file, description, run);
  }
}

/// A time-out or an error ends them all.
void run_tests(Check& check, const std::vector<Json>& tests, MilestoneRun& run) {
  const std::string suite = json::first_set(check.subject, {"name"}, "e2e-tests");
  try {
    for (const Json& test : tests) run_test(check, test, run);
  } catch (const TestTimedOut& error) {
    check.fail("{}", error.what());
    run.add_failure(suite, "playwright", error.what());
  } catch (const std::runtime_error& error) {
    check.fail("E2E tests 执行失败: {}", error.what());
    run.add_failure(suite, "playwright", error.what());
  }
}

}  // namespace

void check_e2e_tests(Check& check) {
  std::vector<Json> tests;
  for (const Json& test : json::array(check.subject, "smoke_tests")) {
    if (json::text(test, "type") == "e2e") tests.push_back(test);
  }
  if (tests.empty()) return check.skip("未配置 e2e 测试");

  MilestoneRun run;
  if (has_playwright_config(check.project_dir)) {
    run_tests(check, tests, run);
  } else {
    report_missing_config(check, tests, run);
  }
  run.record(check, {.id = "e2e", .framework = "playwright", .target = "e2e"});
}

}  // namespace quorvin::pipeline
