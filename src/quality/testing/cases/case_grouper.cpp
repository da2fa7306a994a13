#include "quality/testing/cases/case_grouper.h"

#include <algorithm>
#include <map>

#include "core/logging/trace_context.h"
#include "pipeline/stores/json_extraction.h"
#include "quality/metered_runner.h"
#include "quality/testing/cases/case_grouper_prompts.h"

namespace quorvin::quality {
namespace {

using Action = GroupingResult::Action;

constexpr int MAX_TURNS = 2;

/// Carries out the assignments of one answer.
class Grouping {
 public:
  explicit Grouping(const TestCaseManager& store) : store_(store) {
    for (const Json& group : store.get_test_groups())
      ids_by_name_[json::display(group, "name")] = json::at(group, "id");
  }

  const std::vector<GroupingResult>& results() const { return results_; }

  void apply(const Json& assignment) {
    if (!json::is_set(assignment, "case_id")) return;
    const Json& wanted = json::at(assignment, "group_id");
    if (wanted == "new" && !json::is_set(assignment, "group_name")) return;
    const auto group = store_.get_test_group(wanted == "new" ? id_of_named_group(assignment) : wanted);
    if (!group) return;

    const Json& case_id = json::at(assignment, "case_id");
    const Json& group_id = json::at(*group, "id");
    store_.move_cases({case_id}, group_id);
    if (!has_created_a_group(case_id) || std::ranges::count(asked_for_by_name_, group_id) == 0) {
      report(assignment, Action::assigned, *group);
    }
  }

 private:
  Json id_of_named_group(const Json& assignment) {
    const std::string name = json::display(assignment, "group_name");
    if (!ids_by_name_.contains(name)) {
      const Json group = store_.create_test_group({{"name", name},
                                                   {"description", json::display(assignment, "group_description")},
                                                   {"module", ""},
                                                   {"color", DEFAULT_GROUP_COLOR}});
      ids_by_name_[name] = json::at(group, "id");
      report(assignment, Action::created_group, group);
    }
    return asked_for_by_name_.emplace_back(ids_by_name_[name]);
  }

  bool has_created_a_group(const Json& case_id) const {
    return std::ranges::any_of(results_, [&](const GroupingResult& result) {
      return result.case_id == case_id && result.action == Action::created_group;
    });
  }

  void report(const Json& assignment, Action action, const Json& group) {
    results_.push_back({.case_id = json::at(assignment, "case_id"),
                        .action = action,
                        .group_id = json::at(group, "id"),
                        .group_name = json::at(group, "name"),
                        .reason = json::value_or(assignment, "reason", "")});
  }

  const TestCaseManager& store_;
  std::map<std::string, Json> ids_by_name_;
  std::vector<Json> asked_for_by_name_;
  std::vector<GroupingResult> results_;
};

}  // namespace

void to_json(Json& json, const GroupingResult& result) {
  json = {{"case_id", result.case_id},
          {"action", result.action == Action::created_group ? "created_group" : "assigned"},
          {"group_id", result.group_id},
          {"group_name", result.group_name},
          {"reason", result.reason}};
}

std::optional<std::vector<GroupingResult>> CaseGrouper::auto_group_cases(const core::Project& project,
                                                                         const Records& cases,
                                                                         const std::stop_token& stop) const {
  const TestCaseManager store(project);
  const std::string answer = ask(project, grouping_message(store.get_test_groups(), cases), stop);
  const Json assignments = pipeline::extract_json_field(answer, "assignments");
  if (json::as_array(assignments).empty()) return std::nullopt;

  const auto step = store.lock();
  Grouping grouping(store);
  for (const Json& assignment : assignments) grouping.apply(assignment);
  return grouping.results();
}

std::string CaseGrouper::ask(const core::Project& project, const std::string& message,
                             const std::stop_token& stop) const {
  const core::ContextScope scope;  // The runner relabels the context.
  auto runner = metered_runner(runtime_, usage_, project, "test_case_grouper");
  return runner.run({.system = GROUPING_SYSTEM_PROMPT, .message = message, .max_turns = MAX_TURNS}, stop);
}

}  // namespace quorvin::quality
