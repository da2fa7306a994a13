#include "core/ports/port_environment.h"

#include <array>

#include "base/files.h"
#include "base/store.h"
#include "base/text.h"
#include "core/ports/allocation.h"
#include "core/ports/services.h"

namespace quorvin::core {
namespace {

constexpr std::string_view BEGIN_MARKER = "# >>> delvare managed ports >>>";
constexpr std::string_view END_MARKER = "# <<< delvare managed ports <<<";

struct ServiceVariables {
  std::string_view service;
  const char* port;
  const char* host_port;
  /// Null for a service that speaks no HTTP. Its `port` stays out of .env, where it means the container's own port.
  const char* url;
};

constexpr std::array<ServiceVariables, 4> VARIABLES = {{
    {"frontend", "FRONTEND_PORT", "FRONTEND_HOST_PORT", "BASE_URL"},
    {"backend", "BACKEND_PORT", "BACKEND_HOST_PORT", "API_BASE_URL"},
    {"database", "DATABASE_PORT", "DATABASE_HOST_PORT", nullptr},
    {"redis", "REDIS_PORT", "REDIS_HOST_PORT", nullptr},
}};

std::string managed_block(const os::Environment& values) {
  std::string block = fmt::format("{}\n", BEGIN_MARKER);
  for (const auto& [name, port] : values) block += fmt::format("{}={}\n", name, port);
  return block + fmt::format("{}\n", END_MARKER);
}

std::string with_block(std::string content, const std::string& block) {
  const std::size_t end_marker = content.find(END_MARKER, content.find(BEGIN_MARKER));
  if (end_marker == content.npos) {
    const std::string users_part = text::trim_end(content);
    return users_part.empty() ? block : users_part + "\n\n" + block;
  }
  // The nearest begin marker: what follows one that has lost its end is the user's.
  const std::size_t begin = content.rfind(BEGIN_MARKER, end_marker);
  std::size_t end = end_marker + END_MARKER.size();
  if (content[end] == '\r') ++end;
  if (content[end] == '\n') ++end;
  return content.replace(begin, end - begin, block);
}

}  // namespace

std::vector<std::string> host_port_variables(std::string_view service) {
  const auto names = std::ranges::find(VARIABLES, service, &ServiceVariables::service);
  if (names == VARIABLES.end()) return {};
  if (!names->url) return {names->host_port};
  return {names->port, names->host_port};
}

os::Environment build_project_port_env_values(const Path& project_dir) {
  const Json allocation = load_project_allocated_ports(project_dir);
  os::Environment values;
  for (const std::string_view service : CANONICAL_SERVICE_KEYS) {
    const auto port = allocated_port(allocation, service);
    if (!port) continue;
    for (const std::string& name : host_port_variables(service)) values[name] = std::to_string(*port);
  }
  return values;
}

std::optional<Path> sync_project_port_env_file(const Path& project_dir, const Path& env_filename) {
  const Path file = project_dir / env_filename;
  const auto lock = lock_file(file);
  const os::Environment values = build_project_port_env_values(project_dir);
  const bool exists = files::exists(file);
  if (values.empty() && !exists) return std::nullopt;
  os::replace_file(file, with_block(exists ? os::read_file(file) : "", managed_block(values)));
  return file;
}

os::Environment build_project_port_env(const Path& project_dir, os::Environment base_env) {
  os::Environment env = base_env.empty() ? os::current_environment() : std::move(base_env);
  const Json allocation = load_project_allocated_ports(project_dir);
  for (const ServiceVariables& names : VARIABLES) {
    const auto port = allocated_port(allocation, names.service);
    if (!port) continue;
    env[names.port] = env[names.host_port] = std::to_string(*port);
    if (names.url) env[names.url] = localhost_url(*port);
  }
  return env;
}

}  // namespace quorvin::core
