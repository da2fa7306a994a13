#pragma once

#include <functional>
#include <set>
#include <stop_token>

#include "base/store.h"
#include "core/ports/port_index.h"
#include "core/ports/services.h"
#include "core/projects/registry.h"
#include "os/socket.h"

namespace quorvin::core {

inline constexpr int PROJECT_PORT_MIN = 40000;
inline constexpr int PROJECT_PORT_MAX = 48000;

/// A host port of a compose file that can't be bound.
struct PortConflict {
  int port = 0;
  std::optional<int> pid;
  bool is_own_docker = false;  ///< The project's own containers hold it.
  bool is_docker = false;
  std::string error;  ///< For the user.
};

struct PortIndexRebuild {
  std::size_t count = 0;
  std::vector<std::string> warnings;
};

/// Hands out host ports, so that projects can run side by side, and keeps their index, ports.json. An owner there is
/// a project id, "-" and a service key. Each operation reads the index afresh and changes it as one step or not at all;
/// what it refuses is a std::runtime_error with a text for the user.
class PortManager {
 public:
  using BindTest = std::function<bool(int port)>;

  explicit PortManager(BindTest can_bind = os::can_bind_loopback);

  // The first three save the project's allocation and its .env block, and return the allocation.

  /// The project's allocation; when it has none, a new one for all services.
  Json allocate_project_ports(const std::string& project_id, const Path& project_dir);
  /// Keeps the ports that are still needed, allocates those that are missing and frees the rest.
  Json reconcile_project_ports(const std::string& project_id, const Path& project_dir,
                               const ServiceKeys& required_services);
  /// Other ports than before for every service; see resolve_project_required_services.
  Json reallocate_project_ports(const std::string& project_id, const Path& project_dir,
                                const ServiceKeys& required_services = {});
  /// Takes the project out of the index. Its own files stay as they are.
  void release_project_ports(const std::string& project_id, const Path& project_dir = {});

  /// Replaces the index by what the projects' allocations say. A port that two claim goes to the first.
  PortIndexRebuild rebuild_global_port_index(const std::vector<Project>& projects);

  /// Empty when the containers can start. `project_key` is the project's id, or without one its folder's name.
  std::vector<PortConflict> check_startup_port_conflicts(const Path& compose_file, const std::string& project_key,
                                                         const std::stop_token& stop = {}) const;

  // Single ports.

  bool is_port_available(int port) const { return can_bind_(port); }
  bool is_port_in_use(int port) const { return !is_port_available(port); }
  /// Whether it is in use, or registered to anyone else.
  bool check_port_conflict(int port, const std::string& owner) const;

  int allocate_port(const std::string& owner, std::optional<std::int64_t> feature_id = {});
  void register_manual_port(const std::string& owner, int port, std::optional<std::int64_t> feature_id = {});
  /// Also frees what is registered to `owner` + "-...". With a feature id, only that feature's ports.
  void release_port(const std::string& owner, std::optional<std::int64_t> feature_id = {});

  std::optional<int> get_project_port(const std::string& owner) const;
  /// The port's record; null when it has none.
  Json get_port_info(int port) const;
  /// Port to record.
  Json get_all_allocated_ports() const;

 private:
  /// Gives a project's next allocation, and registers its ports.
  using Reallocation = std::function<Json(PortIndex& index, const Json& current_allocation)>;

  PortIndex load_index() const;
  /// Saves the index unless `change` throws. No other change comes in between.
  void update_index(const std::function<void(PortIndex&)>& change);
  Json replace_allocation(const Path& project_dir, const Reallocation& reallocate);
  int first_free_port(const PortIndex& index, const std::set<int>& excluded_ports) const;
  int take_free_port(PortIndex& index, const PortRecord& record, const std::set<int>& excluded_ports = {}) const;

  const BindTest can_bind_;
  const JsonStore store_;
};

}  // namespace quorvin::core
