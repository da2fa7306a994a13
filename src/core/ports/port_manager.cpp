#include "core/ports/port_manager.h"

#include <algorithm>

#include "core/locations.h"
#include "core/ports/allocation.h"
#include "core/ports/compose_file.h"
#include "core/ports/listeners.h"
#include "core/ports/port_environment.h"
#include "core/ports/port_logger.h"

namespace quorvin::core {
namespace {

bool is_under(std::string_view owner, const std::string& prefix) {
  return owner == prefix || owner.starts_with(prefix + "-");
}

/// The owner texts that stand for one project. Older versions named it by its folder, and the database "db".
class ProjectOwners {
 public:
  ProjectOwners(std::string project_id, const Path& project_dir)
      : id_(std::move(project_id)), folder_name_(to_utf8((project_dir / "").parent_path().filename())) {}

  std::string of(std::string_view service) const { return fmt::format("{}-{}", id_, service); }

  bool accepts(std::string_view owner, std::string_view service) const {
    const auto is_named_by = [&](const std::string& name) {
      return !name.empty() && owner.starts_with(name + "-") &&
             canonical_service_key(owner.substr(name.size() + 1)) == service;
    };
    return is_named_by(id_) || is_named_by(folder_name_);
  }

  bool includes(std::string_view owner) const {
    return is_under(owner, id_) || std::ranges::any_of(CANONICAL_SERVICE_KEYS, [&](std::string_view service) {
             return accepts(owner, service);
           });
  }

 private:
  std::string id_;
  std::string folder_name_;
};

/// Goes by the owner alone: the allocation of a copied project lists ports that are still the original's.
void clear_project_records(PortIndex& index, const ProjectOwners& owners, const std::set<int>& kept_ports = {}) {
  index.remove_if(
      [&](int port, const PortRecord& record) { return owners.includes(record.owner) && !kept_ports.contains(port); });
}

/// A record for a port that changes hands, or only its owner's name, with the history of the one before.
PortRecord succeeding(const std::optional<PortRecord>& previous, std::string owner) {
  if (!previous) return {.owner = std::move(owner)};
  return {.owner = std::move(owner), .feature_id = previous->feature_id, .created_at = previous->created_at};
}

void keep_port(PortIndex& index, int port, const ProjectOwners& owners, const std::string& service) {
  const auto record = index.find(port);
  if (record && !owners.accepts(record->owner, service)) {
    throw std::runtime_error(fmt::format("端口 {} 已登记给其他项目: {}", port, record->owner));
  }
  const std::string owner = owners.of(service);
  if (!record || record->owner != owner) index.register_allocated_port(port, succeeding(record, owner));
}

std::string describe(const PortConflict& conflict) {
  if (conflict.is_own_docker) return fmt::format("端口 {} 被本项目容器占用（将重启）", conflict.port);
  return fmt::format("端口 {} 已被 PID {} 占用，请手动释放后重试", conflict.port, json::display(conflict.pid));
}

}  // namespace

PortManager::PortManager(BindTest can_bind)
    : can_bind_(std::move(can_bind)), store_(data_dir() / "ports.json", Json::object(), JsonStore::IfDamaged::fail) {}

Json PortManager::allocate_project_ports(const std::string& project_id, const Path& project_dir) {
  if (Json allocation = load_project_allocated_ports(project_dir); !allocation.is_null()) return allocation;
  return reconcile_project_ports(project_id, project_dir,
                                 ServiceKeys(CANONICAL_SERVICE_KEYS.begin(), CANONICAL_SERVICE_KEYS.end()));
}

Json PortManager::reconcile_project_ports(const std::string& project_id, const Path& project_dir,
                                          const ServiceKeys& required_services) {
  const ProjectOwners owners(project_id, project_dir);
  const ServiceKeys services = normalize_services(required_services);
  return replace_allocation(project_dir, [&](PortIndex& index, const Json& current) {
    Json next = Json::object();
    for (const std::string& service : services) {
      if (const auto port = allocated_port(current, service)) {
        keep_port(index, *port, owners, service);
        next[service] = *port;
      }
    }
    for (const std::string& service : services) {
      if (!next.contains(service)) next[service] = take_free_port(index, {.owner = owners.of(service)});
    }
    clear_project_records(index, owners, ports_in(next));
    return next;
  });
}

Json PortManager::reallocate_project_ports(const std::string& project_id, const Path& project_dir,
                                           const ServiceKeys& required_services) {
  const ProjectOwners owners(project_id, project_dir);
  const ServiceKeys services = resolve_project_required_services(project_dir, required_services);
  if (services.empty()) throw std::runtime_error("无法确定需要重新分配端口的服务");
  return replace_allocation(project_dir, [&](PortIndex& index, const Json& current) {
    Json next = Json::object();
    for (const std::string& service : services) {
      next[service] = take_free_port(index, {.owner = owners.of(service)}, ports_in(current));
    }
    clear_project_records(index, owners, ports_in(next));
    return next;
  });
}

void PortManager::release_project_ports(const std::string& project_id, const Path& project_dir) {
  update_index([&](PortIndex& index) { clear_project_records(index, {project_id, project_dir}); });
}

PortIndexRebuild PortManager::rebuild_global_port_index(const std::vector<Project>& projects) {
  const auto lock = lock_file(store_.file());
  const PortIndex old_index = load_index();
  PortIndex index = old_index;
  index.clear();

  std::vector<std::string> warnings;
  for (const Project& project : projects) {
    const Json allocation = load_project_allocated_ports(project.path);
    for (const auto& [name, value] : allocation.items()) {
      const auto port = as_port(value);
      if (!port) continue;
      const std::string owner = ProjectOwners(project.id, project.path).of(canonical_service_key(name));
      if (const auto earlier = index.find(*port)) {
        warnings.push_back(
            fmt::format("端口 {} 同时出现在多个项目的 allocated-ports.json 中: {}, {}", *port, earlier->owner, owner));
      } else {
        index.register_allocated_port(*port, succeeding(old_index.find(*port), owner));
      }
    }
  }
  store_.save(index.document());
  return {index.records().size(), warnings};
}

std::vector<PortConflict> PortManager::check_startup_port_conflicts(const Path& compose_file,
                                                                    const std::string& project_key,
                                                                    const std::stop_token& stop) const {
  const PortIndex index = load_index();
  const std::set<int> allocated = ports_in(load_project_allocated_ports(compose_file.parent_path()));
  std::vector<PortConflict> conflicts;
  for (const int port : get_compose_host_ports(compose_file)) {
    if (is_port_available(port)) continue;
    const auto record = index.find(port);
    const bool is_ours = record && (record->owner.starts_with(project_key + "-") || allocated.contains(port));

    PortConflict conflict{.port = port, .pid = get_port_pid(port, stop)};
    conflict.is_docker = conflict.pid && is_docker_pid(*conflict.pid, stop);
    conflict.is_own_docker = conflict.is_docker && is_ours;
    conflict.error = describe(conflict);
    conflicts.push_back(std::move(conflict));
  }
  return conflicts;
}

bool PortManager::check_port_conflict(int port, const std::string& owner) const {
  const auto record = load_index().find(port);
  return (record && record->owner != owner) || is_port_in_use(port);
}

int PortManager::allocate_port(const std::string& owner, std::optional<std::int64_t> feature_id) {
  int port = 0;
  update_index([&](PortIndex& index) { port = take_free_port(index, {.owner = owner, .feature_id = feature_id}); });
  return port;
}

void PortManager::register_manual_port(const std::string& owner, int port, std::optional<std::int64_t> feature_id) {
  update_index([&](PortIndex& index) {
    index.register_allocated_port(port, {.owner = owner, .feature_id = feature_id, .manual = true});
  });
}

void PortManager::release_port(const std::string& owner, std::optional<std::int64_t> feature_id) {
  update_index([&](PortIndex& index) {
    index.remove_if([&](int, const PortRecord& record) {
      return is_under(record.owner, owner) && (!feature_id || record.feature_id == feature_id);
    });
  });
}

std::optional<int> PortManager::get_project_port(const std::string& owner) const {
  return load_index().first_port_of(owner);
}

Json PortManager::get_port_info(int port) const {
  return json::value_or(load_index().records(), std::to_string(port), nullptr);
}

Json PortManager::get_all_allocated_ports() const {
  return load_index().records();
}

PortIndex PortManager::load_index() const {
  try {
    return PortIndex(store_.load());
  } catch (const std::runtime_error& error) {
    port_logger.debug("ports config load failed: {}", error.what());
    return PortIndex(Json::object());
  }
}

void PortManager::update_index(const std::function<void(PortIndex&)>& change) {
  const auto lock = lock_file(store_.file());
  PortIndex index = load_index();
  const Json before = index.document();
  change(index);
  if (index.document() != before) store_.save(index.document());
}

Json PortManager::replace_allocation(const Path& project_dir, const Reallocation& reallocate) {
  Json saved;
  update_index([&](PortIndex& index) {
    saved = save_project_allocated_ports(project_dir, reallocate(index, load_project_allocated_ports(project_dir)));
  });
  sync_project_port_env_file(project_dir);
  return saved;
}

int PortManager::first_free_port(const PortIndex& index, const std::set<int>& excluded_ports) const {
  for (int port = PROJECT_PORT_MIN; port <= PROJECT_PORT_MAX; ++port) {
    if (!excluded_ports.contains(port) && !index.find(port) && is_port_available(port)) return port;
  }
  throw std::runtime_error(fmt::format("无可用端口 (范围: {}-{})", PROJECT_PORT_MIN, PROJECT_PORT_MAX));
}

int PortManager::take_free_port(PortIndex& index, const PortRecord& record, const std::set<int>& excluded_ports) const {
  const int port = first_free_port(index, excluded_ports);
  index.register_allocated_port(port, record);
  return port;
}

}  // namespace quorvin::core
