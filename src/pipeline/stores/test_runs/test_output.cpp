#include "pipeline/stores/test_runs/test_output.h"

#include "base/regex.h"
#include "base/text.h"
#include "core/logging/logger.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.utils.test_report");

constexpr std::size_t MAX_ERROR_LENGTH = 500;

std::optional<TestItem> parse_pytest_line(std::string_view line) {
  const auto node_id = text::split_once(line, "::");
  if (!node_id) return std::nullopt;
  const std::string file = text::trim(node_id->first);
  for (const char* word : {"PASSED", "FAILED", "SKIPPED"}) {
    const auto name = text::split_once(node_id->second, word);
    if (!name) continue;
    TestItem test{.name = file + "::" + text::trim(name->first), .status = text::lower(word), .file = file};
    if (test.status == "failed") test.error = "查看详细日志";
    return test;
  }
  return std::nullopt;
}

TestResults parse_pytest(std::string_view output) {
  static const Regex TOTALS(R"((\d+)\s+passed.*?(\d+)\s+failed.*?in\s+([\d.]+)s)");

  TestResults results;
  for (const std::string& line : text::lines(output)) {
    if (auto test = parse_pytest_line(line)) results.tests.push_back(std::move(*test));
  }
  results.summary = summarize(results.tests);
  if (const auto totals = TOTALS.search(output)) {
    results.summary.passed = text::parse_integer((*totals)[1]).value_or(0);
    results.summary.failed = text::parse_integer((*totals)[2]).value_or(0);
    results.summary.duration = text::parse_number((*totals)[3]).value_or(0);
  }
  return results;
}

TestSummary count_marked_lines(std::string_view output) {
  TestSummary summary;
  for (const std::string& line : text::lines(output)) {
    if (text::contains_any(line, {"✓", "PASS"})) {
      ++summary.passed;
    } else if (text::contains_any(line, {"✗", "FAIL"})) {
      ++summary.failed;
    }
  }
  return summary;
}

std::string text_or(const Json& object, std::string_view key, std::string_view fallback) {
  return json::is_set(object, key) ? json::display(object, key) : std::string(fallback);
}

/// Playwright counts in milliseconds.
double seconds_of(const Json& timed) {
  return text::round(json::number(timed, "duration") / 1000, 3);
}

std::string error_text(const Json& error) {
  if (!error.is_object()) return json::is_set(error) ? text::first(json::display(error), MAX_ERROR_LENGTH) : "";
  std::vector<std::string> pieces;
  for (const char* member : {"message", "value", "stack"}) pieces.push_back(text::trim(text_or(error, member, "")));
  std::erase(pieces, "");
  return text::first(text::join(pieces, "\n"), MAX_ERROR_LENGTH);
}

/// One spec is run once for each browser, and again for each retry; the worst outcome counts.
TestItem outcome_of(const Json& spec) {
  TestItem test{.status = "passed"};
  std::vector<std::string> errors;
  double duration = 0;
  const auto take = [&](std::string_view status, const Json& error) {
    if (text::is_one_of(status, {"failed", "timedOut", "interrupted"})) {
      test.status = "failed";
      errors.push_back(error_text(error));
    } else if (status == "skipped" && test.status == "passed") {
      test.status = "skipped";
    }
  };

  for (const Json& entry : json::array(spec, "tests")) {
    const std::string status = json::text(entry, "status");
    const Json& results = json::array(entry, "results");
    if (results.empty()) take(status, nullptr);
    for (const Json& result : results) {
      take(text_or(result, "status", status), json::at(result, "error"));
      duration += seconds_of(result);
    }
  }
  std::erase(errors, "");
  test.duration = text::round(duration, 3);
  test.error = text::first(text::join(errors, "\n\n"), MAX_ERROR_LENGTH);
  return test;
}

/// Adds the specs of the suites within `parent`, depth first. `titles` is what their names begin with.
void collect_specs(const Json& parent, const std::string& titles, std::string_view file, std::vector<TestItem>& tests) {
  for (const Json& suite : json::array(parent, "suites")) {
    const std::string title = text::trim(text_or(suite, "title", ""));
    const std::string suite_titles = title.empty() ? titles : titles + title + " > ";
    const std::string suite_file = text_or(suite, "file", file);
    for (const Json& spec : json::array(suite, "specs")) {
      TestItem& test = tests.emplace_back(outcome_of(spec));
      test.name = suite_titles + json::display(spec, "title", "unnamed-spec");
      test.file = text_or(spec, "file", suite_file);
    }
    collect_specs(suite, suite_titles, suite_file, tests);
  }
}

}  // namespace

TestResults parse_test_output(std::string_view output, std::string_view framework) {
  if (framework == "pytest") return parse_pytest(output);
  if (text::is_one_of(framework, {"vitest", "npm-test"})) return {.summary = count_marked_lines(output)};
  return {};
}

TestResults parse_playwright_json_report(std::string_view report, std::string_view default_file) {
  Json document;
  try {
    document = json::parse(report);
  } catch (const json::ParseError& error) {
    logger.error("解析 Playwright JSON 报告失败: {}", error.what());
    return {};
  }

  TestResults results;
  collect_specs(document, "", default_file.empty() ? "playwright" : default_file, results.tests);
  const Json& stats = json::at(document, "stats");
  results.summary = {.passed = json::integer(stats, "expected"),
                     .failed = json::integer(stats, "unexpected"),
                     .skipped = json::integer(stats, "skipped"),
                     .duration = seconds_of(stats)};
  if (results.summary.total() == 0) results.summary = summarize(results.tests);
  return results;
}

}  // namespace quorvin::pipeline
