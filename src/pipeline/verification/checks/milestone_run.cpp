#include "pipeline/verification/checks/milestone_run.h"

#include "base/json_choice.h"
#include "base/regex.h"
#include "base/time.h"
#include "pipeline/stores/test_runs/test_history.h"

namespace quorvin::pipeline {
namespace {

constexpr std::size_t MAX_ERROR_LENGTH = 500;

std::string report_slug(std::string_view name) {
  static const Regex unsafe("[^A-Za-z0-9_-]+");
  const std::string slug = text::lower(text::trim(unsafe.replace_all(name, "-"), "-"));
  return slug.empty() ? "unknown" : slug;
}

}  // namespace

void MilestoneRun::add_failure(std::string name, std::string file, std::string_view error) {
  add({.name = std::move(name),
       .status = "failed",
       .file = std::move(file),
       .error = text::first(error, MAX_ERROR_LENGTH)});
}

void MilestoneRun::record(Check& check, const Kind& kind) const {
  if (tests_.empty() || check.stop.stop_requested()) return;
  const Json& milestone = check.subject;
  const std::string slug = report_slug(json::first_set(milestone, {"domain", "name"}, "milestone"));
  const TestRun run = build_standard_test_run({
      .id = fmt::format("milestone_{}_{}_{}", kind.id, slug, time::local("%Y%m%d_%H%M%S")),
      .framework = std::string(kind.framework),
      .target = std::string(kind.target),
      .tests = tests_,
      .extra = {{"source", "milestone"},
                {"milestone", json::at(milestone, json::is_set(milestone, "domain") ? "domain" : "name")}},
  });
  if (const auto report = persist_test_run_and_report(check.project_dir, run)) {
    check.result.details["report_path"] = *report;
  }
}

}  // namespace quorvin::pipeline
