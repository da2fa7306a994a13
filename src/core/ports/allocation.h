#pragma once

#include <optional>
#include <set>
#include <string>

#include "base/json.h"

// A project's allocation is an object from service key to host port, such as {"frontend": 40000}. It is kept in the
// project, and is the authority on which ports are whose.
namespace quorvin::core {

/// .delvare/allocated-ports.json
Path allocated_ports_path(const Path& project_dir);

/// The object as it is stored. Null for a file that is missing or damaged.
Json load_project_allocated_ports(const Path& project_dir);

/// Writes the entries that have a service's key and an integer, and returns those.
Json save_project_allocated_ports(const Path& project_dir, const Json& ports);

/// None for what is no port number.
std::optional<int> as_port(const Json& value);
std::optional<int> parse_port(std::string_view digits);

/// The port of one service in an allocation, which may be null.
std::optional<int> allocated_port(const Json& allocation, std::string_view service);
/// All the ports that it lists.
std::set<int> ports_in(const Json& allocation);

/// http://localhost:40000
std::string localhost_url(int port);

}  // namespace quorvin::core
