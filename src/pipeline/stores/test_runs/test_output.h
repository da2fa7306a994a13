#pragma once

#include "pipeline/stores/test_runs/test_run.h"

// What test tools print. Neither parser fails: what it can't read gives fewer results, or none.
namespace quorvin::pipeline {

struct TestResults {
  TestSummary summary;
  std::vector<TestItem> tests;
};

/// Console output: of "pytest" the tests and their counts, of "vitest" and "npm-test" the counts, of others nothing.
TestResults parse_test_output(std::string_view output, std::string_view framework);

/// The output of Playwright's JSON reporter.
TestResults parse_playwright_json_report(std::string_view report, std::string_view default_file = "");

}  // namespace quorvin::pipeline
