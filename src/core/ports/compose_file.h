#pragma once

#include <vector>

#include "base/json.h"

namespace quorvin::core {

/// A compose file's services: an object from name to definition, in the file's order. Throws std::system_error and
/// yaml::ParseError.
Json read_compose_services(const Path& compose_file);

/// The host ports that are written as numbers, in the file's order and with repeats. Never throws: a fault ends the
/// list.
std::vector<int> get_compose_host_ports(const Path& compose_file);

}  // namespace quorvin::core
