#include "pipeline/verification/gate_result.h"

#include <fmt/format.h>

#include <algorithm>

namespace quorvin::pipeline {

void to_json(Json& json, const CheckResult& check) {
  json = {{"name", check.name}, {"passed", check.passed()}, {"issues", check.issues}};
}

bool GateResult::passed() const {
  return std::ranges::all_of(checks, &CheckResult::passed);
}

std::vector<std::string> GateResult::all_issues() const {
  std::vector<std::string> issues;
  for (const CheckResult& check : checks) {
    for (const std::string& issue : check.issues) issues.push_back(fmt::format("[{}] {}", check.name, issue));
  }
  return issues;
}

const CheckResult* GateResult::find(std::string_view name) const {
  const auto check = std::ranges::find(checks, name, &CheckResult::name);
  return check == checks.end() ? nullptr : &*check;
}

}  // namespace quorvin::pipeline
