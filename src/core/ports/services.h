#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/json.h"

namespace quorvin::core {

/// The services of a project that get a host port.
inline constexpr std::array<std::string_view, 4> CANONICAL_SERVICE_KEYS = {"frontend", "backend", "database", "redis"};

using ServiceKeys = std::vector<std::string>;

/// "database" for its older name "db"; any other name as it is.
std::string canonical_service_key(std::string_view name);

/// The canonical keys among the names, each once, in the order of their first appearance.
ServiceKeys normalize_services(const ServiceKeys& names);

/// Whether a project description says outright that the project runs nothing: a command-line program or a library,
/// whose "runtime_services" is an empty object or list. One that doesn't mention them says nothing of the kind.
bool declares_no_services(const Json& meta);

/// What a project description lists as its runtime services, or else what its stack implies.
ServiceKeys get_required_services_from_meta(const Json& meta);

/// The first of these that names any service: the given list, the project's description, its allocation.
ServiceKeys resolve_project_required_services(const Path& project_dir, const ServiceKeys& required_services = {});

}  // namespace quorvin::core
