#include "core/ports/allocation.h"

#include "base/store.h"
#include "base/text.h"
#include "core/locations.h"
#include "core/ports/port_logger.h"
#include "core/ports/services.h"

namespace quorvin::core {
namespace {

constexpr int HIGHEST_PORT = 65535;

JsonStore store_of(const Path& project_dir) {
  return {allocated_ports_path(project_dir), Json::object(), JsonStore::IfDamaged::fail};
}

}  // namespace

Path allocated_ports_path(const Path& project_dir) {
  return hidden_dir(project_dir) / "allocated-ports.json";
}

Json load_project_allocated_ports(const Path& project_dir) {
  const JsonStore store = store_of(project_dir);
  if (!files::exists(store.file())) return nullptr;
  try {
    return store.load();
  } catch (const std::runtime_error& error) {
    port_logger.debug("allocated ports file read failed: {}", error.what());
    return nullptr;
  }
}

Json save_project_allocated_ports(const Path& project_dir, const Json& ports) {
  Json allocation = Json::object();
  for (const auto& [name, port] : json::as_object(ports).items()) {
    const std::string service = canonical_service_key(name);
    if (text::is_one_of(service, CANONICAL_SERVICE_KEYS) && port.is_number_integer()) allocation[service] = port;
  }
  store_of(project_dir).save(allocation);
  return allocation;
}

std::optional<int> as_port(const Json& value) {
  const std::int64_t number = json::as_integer(value).value_or(0);
  return number > 0 && number <= HIGHEST_PORT ? std::optional(static_cast<int>(number)) : std::nullopt;
}

std::optional<int> parse_port(std::string_view digits) {
  if (digits.find_first_not_of("0123456789") != digits.npos) return std::nullopt;
  return as_port(text::parse_integer(digits));
}

std::optional<int> allocated_port(const Json& allocation, std::string_view service) {
  const auto port = as_port(json::at(allocation, service));
  // A database that was set up under the older key keeps its port.
  return !port && service == "database" ? as_port(json::at(allocation, "db")) : port;
}

std::set<int> ports_in(const Json& allocation) {
  std::set<int> ports;
  for (const Json& value : json::as_object(allocation)) {
    if (const auto port = as_port(value)) ports.insert(*port);
  }
  return ports;
}

std::string localhost_url(int port) {
  return fmt::format("http://localhost:{}", port);
}

}  // namespace quorvin::core
