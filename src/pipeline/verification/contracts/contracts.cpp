#include "pipeline/verification/contracts/contracts.h"

#include <algorithm>

#include "core/locations.h"
#include "core/logging/logger.h"
#include "pipeline/verification/plan_documents.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.verification.contracts");

constexpr std::string_view FEATURE_LIST = "feature-list.json";
constexpr std::string_view PROJECT_META = "project-meta.json";

/// Each skill with each file that it writes.
constexpr std::pair<std::string_view, std::string_view> SKILL_OUTPUTS[] = {
    {"architect", PROJECT_META},
    {"initializer", FEATURE_LIST},
    {"initializer", PROJECT_META},
};

using Severity = ContractViolation::Severity;

std::vector<ContractViolation> only(Severity severity, std::vector<ContractViolation> violations) {
  std::erase_if(violations, [&](const ContractViolation& violation) { return violation.severity != severity; });
  return violations;
}

}  // namespace

void to_json(Json& json, const ContractViolation& violation) {
  json = {{"rule", violation.rule_id}, {"message", violation.message}, {"location", violation.location}};
}

std::vector<ContractViolation> ContractResult::errors() const {
  return only(Severity::error, violations);
}

std::vector<ContractViolation> ContractResult::warnings() const {
  return only(Severity::warning, violations);
}

void ContractResult::add_error(std::string rule_id, std::string message, std::optional<std::string> location) {
  violations.push_back({std::move(rule_id), Severity::error, std::move(message), std::move(location)});
}

void ContractResult::add_warning(std::string rule_id, std::string message, std::optional<std::string> location) {
  violations.push_back({std::move(rule_id), Severity::warning, std::move(message), std::move(location)});
}

ContractResult ContractValidator::validate(const Path& file) const {
  ContractResult result;
  const auto give_up = [&](const char* rule_id, const std::string& message) {
    logger.warning("{}: {}", file, message);
    result.add_error(rule_id, message);
  };
  try {
    check(read_strict_json(file), result);
  } catch (const json::ParseError& error) {
    give_up("JSON_PARSE_ERROR", fmt::format("JSON 格式错误: {}", error.what()));
  } catch (const std::exception& error) {
    give_up("VALIDATION_ERROR", fmt::format("验证失败: {}", error.what()));
  }
  return result;
}

ContractResult ContractRegistry::validate_file(const Path& file) const {
  if (file.filename() == FEATURE_LIST) return feature_list_.validate(file);
  if (file.filename() == PROJECT_META) return project_meta_.validate(file);
  return {};
}

std::vector<std::pair<std::string, ContractResult>> ContractRegistry::validate_after_skill(
    const Path& project_dir, std::string_view skill) const {
  std::vector<std::pair<std::string, ContractResult>> results;
  for (const auto& [writer, name] : SKILL_OUTPUTS) {
    const Path file = core::hidden_dir(project_dir) / name;
    if (writer == skill && files::exists(file)) results.emplace_back(name, validate_file(file));
  }
  return results;
}

}  // namespace quorvin::pipeline
