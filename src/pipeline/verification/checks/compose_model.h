#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

// How the gates read a project's compose file, and the variables that go into it.
namespace quorvin::pipeline {

/// The file's services by name. Unlike core::read_compose_services, this throws for an empty file too.
Json read_strict_compose_services(const Path& compose_file);

/// "frontend", "backend", "database" or "redis", going by a service's name.
std::optional<std::string> canonical_compose_service_name(std::string_view name);

/// One entry of a service's "ports".
struct PortBinding {
  static PortBinding of(const Json& entry);

  /// The variable's name, when the host port is "${NAME}" or "${NAME:-default}".
  std::optional<std::string> host_variable() const;
  bool host_has_default() const;

  std::string host;  ///< As it is written, without an address. Empty when the entry publishes no port.
  std::optional<std::int64_t> container_port;
};

/// None unless the text is all digits.
std::optional<std::int64_t> parse_digits(std::string_view text);

using EnvValues = std::map<std::string, std::string, std::less<>>;

/// The variables of .env, and of .env.example those that it lacks. Throws for a file that can't be read.
EnvValues load_env_values(const Path& project_dir);

/// From a canonical service name to the places that mention the service.
using ServiceSources = std::map<std::string, std::vector<std::string>>;

/// Adds the services that the variables betray.
void add_env_services(const EnvValues& env, ServiceSources& services);

}  // namespace quorvin::pipeline
