#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

// The structural rules for the files in which a model lays down a project's plan.
namespace quorvin::pipeline {

struct ContractViolation {
  enum class Severity { error, warning };

  std::string rule_id;
  Severity severity = Severity::error;
  std::string message;
  std::optional<std::string> location;  ///< Such as "features[3].depends_on".
};

/// {rule, message, location}, as events show a violation.
void to_json(Json& json, const ContractViolation& violation);

struct ContractResult {
  bool passed() const { return errors().empty(); }
  std::vector<ContractViolation> errors() const;
  std::vector<ContractViolation> warnings() const;

  void add_error(std::string rule_id, std::string message, std::optional<std::string> location = {});
  void add_warning(std::string rule_id, std::string message, std::optional<std::string> location = {});

  std::vector<ContractViolation> violations;  ///< In the order in which they were found.
};

class ContractValidator {
 public:
  virtual ~ContractValidator() = default;

  /// Never throws: a file that can't be read or understood is a violation too.
  ContractResult validate(const Path& file) const;

 private:
  /// May throw at a value that it can't go on with; what it has added until then stays.
  virtual void check(const Json& document, ContractResult& result) const = 0;
};

class FeatureListContract final : public ContractValidator {
  void check(const Json& document, ContractResult& result) const override;
};

class ProjectMetaContract final : public ContractValidator {
  void check(const Json& document, ContractResult& result) const override;
};

class ContractRegistry {
 public:
  /// By the contract for the file's name. A file without one passes.
  ContractResult validate_file(const Path& file) const;
  /// The name and the result of each output file of that skill that exists.
  std::vector<std::pair<std::string, ContractResult>> validate_after_skill(const Path& project_dir,
                                                                           std::string_view skill) const;

 private:
  FeatureListContract feature_list_;
  ProjectMetaContract project_meta_;
};

}  // namespace quorvin::pipeline
