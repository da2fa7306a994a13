#pragma once

#include <optional>
#include <string>
#include <vector>

#include "os/environment.h"

// The variables through which a project's commands, its containers and the coding CLI learn the allocated ports.
namespace quorvin::core {

/// The variables in .env that name a service's host port; none for an unknown service.
std::vector<std::string> host_port_variables(std::string_view service);

/// The variables of the managed block in .env.
os::Environment build_project_port_env_values(const Path& project_dir);

/// Brings the managed block up to date, leaving the rest of the file as it is, and returns the file. None when there
/// is neither a port nor a file.
std::optional<Path> sync_project_port_env_file(const Path& project_dir, const Path& env_filename = ".env");

/// `base_env`, or our own environment when that is empty, with the ports and URLs of the project's services.
os::Environment build_project_port_env(const Path& project_dir, os::Environment base_env = {});

}  // namespace quorvin::core
