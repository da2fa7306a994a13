#include "pipeline/stores/bug_tasks.h"

#include <fmt/format.h>

#include "base/text.h"

namespace quorvin::pipeline {

std::string describe_bug_fix(const BugReport& report) {
  std::string description = fmt::format("[Bug修复] {}\n问题描述: {}", report.title(), report.description());
  const auto add_finding = [&](std::string_view label, const Json& finding) {
    if (json::is_set(finding)) description += fmt::format("\n{}: {}", label, json::display(finding));
  };
  add_finding("根因分析", json::at(report.ai_analysis(), "root_cause"));
  add_finding("修复方案", json::at(report.ai_analysis(), "fix_suggestion"));
  const Json& files = json::at(report.ai_analysis(), "affected_files");
  add_finding("涉及文件", files.is_array() ? Json(text::join(json::texts(files), ", ")) : files);
  return description;
}

Features tasks_of_report(Features tasks, std::string_view bug_id) {
  std::erase_if(tasks, [&](const Feature& task) { return task.bug_id() != bug_id; });
  return tasks;
}

FeatureId append_bug_task(Features& tasks, const std::string& description, const Json& members) {
  Json task = {{"id", next_feature_id(tasks)},
               {"category", "bugfix"},
               {"description", description},
               {"priority", 1},
               {"passes", false},
               {"status", "pending"}};
  task.update(json::as_object(members));
  return tasks.emplace_back(std::move(task)).id();
}

}  // namespace quorvin::pipeline
