#include "pipeline/agents/agent_test_run.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "base/time.h"
#include "pipeline/stores/test_runs/test_output.h"

namespace quorvin::pipeline {
namespace {

constexpr std::size_t MAX_ERROR_LENGTH = 500;

bool is_test_command(std::string_view command, std::string_view category) {
  return text::contains_any(text::lower(command),
                            {"pytest", "playwright", "vitest", "jest", "npm test", "pnpm test", "yarn test", "test:e2e",
                             "test:unit", "test --", category == "e2e" ? "e2e" : "smoke"});
}

std::string framework_of(std::string_view command, std::string_view category) {
  const std::string words = text::lower(command);
  if (category == "e2e" || text::contains_any(words, {"playwright", "test:e2e"})) return "playwright";
  if (text::contains(words, "pytest")) return "pytest";
  if (text::contains(words, "vitest")) return "vitest";
  if (text::contains_any(words, {"npm test", "pnpm test", "yarn test", "jest"})) return "npm-test";
  return "agent-test";
}

BashRecord last_test_command(const std::vector<BashRecord>& records, std::string_view category) {
  const auto found = std::find_if(records.rbegin(), records.rend(),
                                  [&](const BashRecord& record) { return is_test_command(record.command, category); });
  return found == records.rend() ? BashRecord() : *found;
}

std::string id_label(const Feature& feature) {
  return json::display(feature.record(), "id", "unknown");
}

/// Stands for the whole run, when its output names no tests.
TestItem overall_test(const Feature& feature, bool passed, const std::string& command, const std::string& output) {
  TestItem test{.name = command.empty() ? feature.description() : command,
                .status = passed ? "passed" : "failed",
                .file = "feature-" + id_label(feature)};
  if (test.name.empty()) test.name = "agent-test";
  if (!passed) test.error = output.empty() ? "测试执行失败" : text::first(output, MAX_ERROR_LENGTH);
  return test;
}

}  // namespace

TestRun build_agent_test_run(const Feature& feature, const Attempt& attempt) {
  const std::string category = feature.category("test");
  const auto [command, result] = last_test_command(attempt.commands, category);
  const std::string& output = result.empty() ? attempt.text : result;
  const std::string framework = framework_of(command, category);

  TestResults parsed = parse_test_output(output, framework == "playwright" ? "npm-test" : framework);
  if (parsed.tests.empty()) parsed.tests.push_back(overall_test(feature, attempt.passed, command, output));

  return build_standard_test_run(
      {.id = fmt::format("agent_{}_feature_{}_{}", category, id_label(feature), time::local("%Y%m%d_%H%M%S")),
       .framework = framework,
       .target = category,
       .tests = std::move(parsed.tests),
       .output = output,
       .extra = {{"source", "agent"},
                 {"feature_id", json::at(feature.record(), "id")},
                 {"attempt_count", attempt.number}}},
      parsed.summary.duration);
}

}  // namespace quorvin::pipeline
