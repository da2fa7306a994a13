#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace quorvin::pipeline {

struct CheckResult {
  bool passed() const { return issues.empty(); }

  std::string name;
  std::vector<std::string> issues;  ///< Sentences that the user reads, and the coding agent as what it has to fix.
  Json details;                     ///< Null, or an object with "skipped", "report_path" or "accessible_urls".
};

/// {name, passed, issues}, as events show a check.
void to_json(Json& json, const CheckResult& check);

struct GateResult {
  bool passed() const;
  /// Each with its check's name in front, in square brackets.
  std::vector<std::string> all_issues() const;
  /// The check of that name, or null.
  const CheckResult* find(std::string_view name) const;

  std::vector<CheckResult> checks;
};

}  // namespace quorvin::pipeline
