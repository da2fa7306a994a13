#pragma once

#include <string>

#include "core/locations.h"

namespace quorvin::workspace {

/// The architect skill's instructions, made fit for a run that nobody attends.
std::string architect_system_prompt(const Path& project_dir, const Path& server_dir = core::application_root());

/// What is known of the product and its features so far, and the order to write the file.
std::string architect_message(const Path& project_dir, std::string_view requirement);

}  // namespace quorvin::workspace
