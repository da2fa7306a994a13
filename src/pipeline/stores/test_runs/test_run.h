#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace quorvin::pipeline {

struct TestItem {
  std::string name;
  std::string status = "skipped";  ///< "passed", "failed", "skipped", or whatever its tool calls it.
  std::string file;
  std::optional<double> duration;  ///< In seconds. This and the two below are written only when given.
  std::string error;
  std::string display_name;
};

struct TestSummary {
  std::int64_t passed = 0;
  std::int64_t failed = 0;
  std::int64_t skipped = 0;
  double duration = 0;

  std::int64_t total() const { return passed + failed + skipped; }
};

/// Any status but "passed" and "failed" counts as skipped. The duration is the sum, rounded to 2 decimals.
TestSummary summarize(const std::vector<TestItem>& tests);

/// One execution of tests. It is stored and reported as the JSON that it converts to.
struct TestRun {
  std::string id;
  std::string timestamp;
  std::string framework;
  std::string target;
  TestSummary summary;
  std::vector<TestItem> tests;
  std::string output;
  Json extra;  ///< Further members; one with the name of a member above replaces that.
};

void to_json(Json& json, const TestItem& test);
void to_json(Json& json, const TestSummary& summary);
void to_json(Json& json, const TestRun& run);

/// Completes a run of which only the tests are known: their defaults, the summary and, unless it has one, the
/// timestamp. `duration` stands in place of the sum of the tests' own.
TestRun build_standard_test_run(TestRun run, std::optional<double> duration = {});

}  // namespace quorvin::pipeline
