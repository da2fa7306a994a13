#include <algorithm>

#include "core/ports/allocation.h"
#include "core/ports/compose_file.h"
#include "core/ports/services.h"
#include "core/projects/project_meta.h"
#include "pipeline/verification/checks/checks.h"
#include "pipeline/verification/checks/compose_model.h"
#include "pipeline/verification/plan_documents.h"

namespace quorvin::pipeline {
namespace {

/// A compose service of a kind that gets a host port.
struct PortOwner {
  std::string name;
  std::string kind;
  std::optional<int> allocated_port;
};

const std::vector<std::string_view>& allowed_variables(const std::string& kind) {
  static const std::map<std::string, std::vector<std::string_view>> variables = {
      {"frontend", {"FRONTEND_HOST_PORT", "FRONTEND_PORT"}},
      {"backend", {"BACKEND_HOST_PORT", "BACKEND_PORT"}},
      {"database", {"DATABASE_HOST_PORT"}},
      {"redis", {"REDIS_HOST_PORT"}},
  };
  return variables.at(kind);
}

/// Whether the other containers take that variable for the port inside the network.
bool names_internal_port(const PortOwner& owner, std::string_view variable) {
  return text::is_one_of(owner.kind, {"database", "redis"}) &&
         text::is_one_of(variable, {"REDIS_PORT", "DATABASE_PORT", "POSTGRES_PORT"});
}

void check_variable_port(Check& check, const PortOwner& owner, const PortBinding& binding, const std::string& variable,
                         const EnvValues& env) {
  if (binding.host_has_default()) {
    check.fail(
        "{} 的宿主机端口映射 {} 使用了默认值回退；端口必须只来自分配变量 {}，"
        "禁止在 docker-compose.yml 中保留第二份端口数据",
        owner.name, binding.host, variable);
  }
  if (const auto& allowed = allowed_variables(owner.kind); !text::is_one_of(variable, allowed)) {
    check.fail("{} 的宿主机端口映射使用了变量 {}，应改为 {}", owner.name, variable, text::join(allowed, ", "));
  }

  const auto port = env.contains(variable) ? parse_digits(env.at(variable)) : std::nullopt;
  if (!port) return;
  if (owner.allocated_port && port != owner.allocated_port) {
    check.fail("{} 的环境变量 {}={} 与 allocated-ports.json 中的 {} 不一致", owner.name, variable, env.at(variable),
               *owner.allocated_port);
  }
  if (names_internal_port(owner, variable) && port != 0 && port == binding.container_port) {
    check.fail("{} 存在 host/internal 端口语义冲突: {} 同时被用作宿主机映射和容器内部端口 {}", owner.name, variable,
               *port);
  }
}

void report_literal_port(Check& check, const PortOwner& owner, std::int64_t port) {
  if (!owner.allocated_port) {
    check.fail("{} 直接硬编码了宿主机端口 {}，且该服务未在 allocated-ports.json 中分配端口", owner.name, port);
  } else if (port != owner.allocated_port) {
    check.fail("{} 的宿主机端口写死为 {}，但 allocated-ports.json 分配的是 {}", owner.name, port,
               *owner.allocated_port);
  } else {
    check.fail("{} 直接硬编码了宿主机端口 {}，应改为引用分配端口变量", owner.name, port);
  }
}

core::ServiceKeys declared_services(const Check& check) {
  return core::get_required_services_from_meta(read_strict_meta(check.project_dir));
}

bool is_devops_feature(const Json& feature) {
  return text::contains(text::lower(json::display(feature, "category")), "devops") ||
         text::contains(text::lower(json::display(feature, "milestone_domain")), "milestone 1");
}

/// A cache may go by any name that gives it away; the others have to be spelt exactly.
bool provides(const std::string& name, std::string_view kind) {
  return canonical_compose_service_name(name) == kind && (kind == "redis" || name == text::lower(text::trim(name)));
}

}  // namespace

void check_service_drift(Check& check) {
  if (check.skip_without(core::project_meta_path(check.project_dir))) return;
  const auto declared = declared_services(check);

  ServiceSources actual;
  if (files::exists(check.compose_file())) {
    const Json services = core::read_compose_services(check.compose_file());
    for (const auto& [name, definition] : services.items()) {
      if (const auto kind = canonical_compose_service_name(name)) actual[*kind].push_back("docker-compose:" + name);
    }
  }
  add_env_services(load_env_values(check.project_dir), actual);

  for (const auto& [service, sources] : actual) {
    if (text::is_one_of(service, declared)) continue;
    check.fail("发现未在 project-meta.runtime_services/tech_stack 中声明的运行时服务 '{}'，来源: {}", service,
               text::join(sources, ", "));
  }
}

void check_compose_ports(Check& check) {
  if (check.skip_without(check.compose_file()) || check.skip_without(core::allocated_ports_path(check.project_dir))) {
    return;
  }
  const Json services = core::read_compose_services(check.compose_file());
  const Json allocated = check.allocated_ports();
  const EnvValues env = load_env_values(check.project_dir);

  for (const auto& [name, definition] : services.items()) {
    const auto kind = canonical_compose_service_name(name);
    if (!kind) continue;
    const PortOwner owner{name, *kind, core::allocated_port(allocated, *kind)};
    for (const Json& entry : json::array(expect_object(definition, name), "ports")) {
      const auto binding = PortBinding::of(entry);
      if (const auto variable = binding.host_variable()) {
        check_variable_port(check, owner, binding, *variable, env);
      } else if (const auto port = parse_digits(binding.host)) {
        report_literal_port(check, owner, *port);
      }
    }
  }
}

void check_compose_services(Check& check) {
  if (!is_devops_feature(check.subject)) return check.skip("非 DevOps feature");
  if (check.skip_without(check.compose_file()) || check.skip_without(core::project_meta_path(check.project_dir))) {
    return;
  }

  auto declared = declared_services(check);
  const Json services = read_strict_compose_services(check.compose_file());
  std::vector<std::string> names;
  for (const auto& [name, definition] : services.items()) names.push_back(name);

  std::vector<std::string_view> missing;
  for (const std::string_view kind : core::CANONICAL_SERVICE_KEYS) {
    const bool provided = std::ranges::any_of(names, [&](const std::string& name) { return provides(name, kind); });
    if (!provided && text::is_one_of(kind, declared)) missing.push_back(kind);
  }
  if (missing.empty()) return;

  std::ranges::sort(declared);
  check.fail(
      "docker-compose.yml 缺少服务: {}。project-meta.json 声明了运行时服务: ['{}']，但 docker-compose.yml 只包含: {}",
      text::join(missing, ", "), text::join(declared, "', '"), text::join(names, ", "));
}

}  // namespace quorvin::pipeline
