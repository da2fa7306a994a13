#include "pipeline/stores/test_runs/test_run.h"

#include "base/text.h"
#include "base/time.h"

namespace quorvin::pipeline {

TestSummary summarize(const std::vector<TestItem>& tests) {
  TestSummary summary;
  for (const TestItem& test : tests) {
    if (test.status == "passed") {
      ++summary.passed;
    } else if (test.status == "failed") {
      ++summary.failed;
    } else {
      ++summary.skipped;
    }
    summary.duration += test.duration.value_or(0);
  }
  summary.duration = text::round(summary.duration, 2);
  return summary;
}

void to_json(Json& json, const TestItem& test) {
  json = {{"name", test.name}, {"status", test.status}, {"file", test.file}};
  if (test.duration) json["duration"] = *test.duration;
  if (!test.error.empty()) json["error"] = test.error;
  if (!test.display_name.empty()) json["display_name"] = test.display_name;
}

void to_json(Json& json, const TestSummary& summary) {
  json = {{"total", summary.total()},
          {"passed", summary.passed},
          {"failed", summary.failed},
          {"skipped", summary.skipped},
          {"duration", summary.duration}};
}

void to_json(Json& json, const TestRun& run) {
  json = {{"id", run.id},           {"timestamp", run.timestamp}, {"framework", run.framework}, {"target", run.target},
          {"summary", run.summary}, {"tests", run.tests},         {"output", run.output}};
  json.update(json::as_object(run.extra));
}

TestRun build_standard_test_run(TestRun run, std::optional<double> duration) {
  if (run.timestamp.empty()) run.timestamp = time::local_iso();
  run.summary = summarize(run.tests);
  if (duration) run.summary.duration = text::round(*duration, 2);
  for (TestItem& test : run.tests) {
    if (test.file.empty()) test.file = test.name.empty() ? "unknown" : test.name;
    if (test.name.empty()) test.name = "unnamed-test";
    test.duration = text::round(test.duration.value_or(0), 3);
  }
  return run;
}

}  // namespace quorvin::pipeline
