#include <fmt/format.h>

#include "base/regex.h"
#include "base/text.h"
#include "core/ports/services.h"
#include "pipeline/verification/contracts/contracts.h"
#include "pipeline/verification/plan_documents.h"

namespace quorvin::pipeline {
namespace {

constexpr const char* RUNTIME_SERVICES = "runtime_services";

void check_required_fields(const Json& meta, ContractResult& result) {
  for (const char* field : REQUIRED_META_FIELDS) {
    if (!meta.contains(field)) result.add_error("REQUIRED_FIELD_MISSING", fmt::format("缺少必要字段: {}", field));
  }
  expect_object(meta, "project-meta.json");
}

void check_frameworks(const Json& meta, ContractResult& result) {
  const Json& stack = json::at(meta, "tech_stack");
  for (const char* side : {"frontend", "backend"}) {
    if (!stack.contains(side) || json::at(stack, side).contains("framework")) continue;
    const std::string place = fmt::format("tech_stack.{}", side);
    result.add_warning("TECH_STACK_INCOMPLETE", place + " 缺少 framework 字段", place);
  }
}

/// Returns the names that are declared.
std::vector<std::string> check_declared_services(const Json& services, ContractResult& result) {
  if (services.is_null()) {
    result.add_warning("RUNTIME_SERVICES_MISSING", "建议声明 runtime_services，作为运行时服务真源", RUNTIME_SERVICES);
    return {};
  }
  if (!services.is_structured()) {
    result.add_error("RUNTIME_SERVICES_TYPE",
                     fmt::format("runtime_services 必须是对象或数组，当前是 {}", type_name(services)),
                     RUNTIME_SERVICES);
    return {};
  }

  std::vector<std::string> names;
  for (const auto& [key, value] : services.items()) {
    const std::string& name = names.emplace_back(services.is_object() ? key : json::display(value));
    const std::string place = RUNTIME_SERVICES + (services.is_object() ? "." + key : "[" + key + "]");
    if (!text::is_one_of(name, core::CANONICAL_SERVICE_KEYS)) {
      result.add_warning("RUNTIME_SERVICE_UNKNOWN", fmt::format("runtime_services 包含未知服务 '{}'", name), place);
    }
    if (services.is_object() && !value.is_object()) {
      result.add_error("RUNTIME_SERVICE_TYPE", fmt::format("{} 必须是对象，当前是 {}", place, type_name(value)), place);
    }
  }
  return names;
}

/// In alphabetical order.
std::vector<std::string_view> implied_services(const Json& stack) {
  std::vector<std::string_view> services;
  for (const char* service : {"backend", "database", "frontend"}) {
    if (json::is_set(stack, service)) services.push_back(service);
  }
  if (json::is_set(stack, "cache") || text::contains(text::lower(json::compact(stack)), "redis")) {
    services.push_back("redis");
  }
  return services;
}

void check_runtime_services(const Json& meta, ContractResult& result) {
  const auto declared = check_declared_services(json::at(meta, RUNTIME_SERVICES), result);
  for (const std::string_view service : implied_services(json::object(meta, "tech_stack"))) {
    if (text::is_one_of(service, declared)) continue;
    result.add_warning("RUNTIME_SERVICE_UNDECLARED",
                       fmt::format("tech_stack 已暗示需要服务 '{}'，但 runtime_services 未声明", service),
                       RUNTIME_SERVICES);
  }
}

void check_first_milestone_scope(const Json& meta, ContractResult& result) {
  const Json& milestones = milestones_of(meta);
  if (milestones.empty()) return;
  for (const Json& test : smoke_tests_of(milestones.front())) {
    const std::string name = json::display(test, "name");
    const std::string wording =
        text::lower(text::join({json::display(test, "endpoint"), json::display(test, "path"), name}, " "));
    for (const char* keyword : BUSINESS_KEYWORDS) {
      if (!text::contains(wording, text::lower(keyword))) continue;
      result.add_error("MILESTONE_1_SCOPE",
                       fmt::format("Milestone 1 不应包含业务逻辑。smoke_test 包含关键词 '{}': {}。{}", keyword, name,
                                   FIRST_MILESTONE_SCOPE),
                       "milestones[0].smoke_tests");
    }
  }
}

void check_smoke_test_ports(const Json& meta, ContractResult& result) {
  static const Regex default_port(R"(localhost:(3000|5173|8000|8080)\b)");
  const Json& milestones = milestones_of(meta);
  for (std::size_t i = 0; i < milestones.size(); ++i) {
    const Json& tests = smoke_tests_of(milestones[i]);
    for (std::size_t j = 0; j < tests.size(); ++j) {
      const std::string url = json::text(tests[j], "url");
      if (!default_port.found_in(url)) continue;
      result.add_error("PORT_HARDCODED",
                       fmt::format("smoke_test 使用了硬编码默认端口: {}。应从 allocated-ports.json 派生。", url),
                       fmt::format("milestones[{}].smoke_tests[{}].url", i, j));
    }
  }
}

void check_commands(const Json& meta, ContractResult& result) {
  const Json& verification = json::at(meta, "verification");
  for (const char* key : {"build_command", "lint_command", "test_command"}) {
    const Json& command = json::at(verification, key);
    if (!verification.contains(key) || command.is_array()) continue;
    const std::string place = fmt::format("verification.{}", key);
    result.add_error("VERIFICATION_COMMAND_TYPE", fmt::format("{} 必须是数组，当前是 {}", place, type_name(command)),
                     place);
  }
}

void check_milestones(const Json& meta, ContractResult& result) {
  const Json& milestones = milestones_of(meta);
  for (std::size_t i = 0; i < milestones.size(); ++i) {
    const std::string place = fmt::format("milestones[{}]", i);
    if (!json::is_set(milestones[i], "smoke_tests")) {
      const std::string name = json::display(json::value_or(milestones[i], "name", fmt::format("#{}", i)));
      result.add_warning("MILESTONE_NO_SMOKE_TESTS", fmt::format("里程碑 '{}' 未定义 smoke_tests", name), place);
    }
    if (!json::is_set(milestones[i], "name")) {
      result.add_error("MILESTONE_NO_NAME", fmt::format("里程碑 #{} 缺少 name 字段", i), place);
    }
  }
}

void check_directory_structure(const Json& meta, ContractResult& result) {
  if (!meta.contains("directory_structure")) return;
  for (const char* key : {"frontend_root", "backend_root"}) {
    if (json::at(meta, "directory_structure").contains(key)) continue;
    result.add_warning("DIRECTORY_STRUCTURE_INCOMPLETE", fmt::format("directory_structure 缺少 {}", key),
                       "directory_structure");
  }
}

constexpr std::array RULES = {
    check_required_fields,  check_frameworks, check_runtime_services, check_first_milestone_scope,
    check_smoke_test_ports, check_commands,   check_milestones,       check_directory_structure,
};

}  // namespace

void ProjectMetaContract::check(const Json& document, ContractResult& result) const {
  for (const auto rule : RULES) rule(document, result);
}

}  // namespace quorvin::pipeline
