#pragma once

#include "agent/runner/runtime.h"
#include "core/usage/usage_db.h"
#include "quality/testing/cases/test_case_manager.h"

namespace quorvin::quality {

struct GroupingResult {
  enum class Action { created_group, assigned };

  Json case_id;
  Action action;
  Json group_id;
  Json group_name;
  Json reason;
};

void to_json(Json& json, const GroupingResult& result);

/// Has the coding CLI sort test cases into groups.
class CaseGrouper {
 public:
  CaseGrouper(const agent::AgentRuntime& runtime, core::UsageDb& usage) : runtime_(runtime), usage_(usage) {}

  /// Moves the cases as the model suggests, into new groups too. None when it suggests nothing. Throws as a runner
  /// does.
  std::optional<std::vector<GroupingResult>> auto_group_cases(const core::Project& project, const Records& cases,
                                                              const std::stop_token& stop) const;

 private:
  std::string ask(const core::Project& project, const std::string& message, const std::stop_token& stop) const;

  const agent::AgentRuntime& runtime_;
  core::UsageDb& usage_;
};

}  // namespace quorvin::quality
