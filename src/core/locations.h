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

}  // namespace quorvin::core
