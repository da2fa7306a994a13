#pragma once

#include "base/files.h"

namespace quorvin::core {

/// The folder of the server program.
Path application_root();

/// The resource root: DELVARE_RESOURCES_PATH, else DELVARE_ROOT, else the application root.
Path project_root();

/// A shipped file or folder: the first that exists under the resource root, its "_internal" and the application root.
/// When none does, its place under the resource root.
Path resolve_resource_dir(const Path& relative);

/// ~/.delvare, with the per-user files.
Path data_dir();

/// A project's .delvare, with all that Quorvin keeps about it.
Path hidden_dir(const Path& project_dir);

/// A folder that this system has for all its users, such as "/usr/local/bin". The tests' sandbox moves these into one
/// of its own, QUORVIN_TEST_SYSTEM_ROOT, so that what the machine has installed there is neither found nor started.
Path system_folder(std::string_view absolute);

}  // namespace quorvin::core
