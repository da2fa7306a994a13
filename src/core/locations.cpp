#include "core/locations.h"

#include "os/environment.h"

namespace quorvin::core {

Path application_root() {
  static const Path root = os::executable_path().parent_path();
  return root;
}

Path project_root() {
  for (const char* name : {"DELVARE_RESOURCES_PATH", "DELVARE_ROOT"}) {
    if (const auto root = os::get_env(name).value_or(""); !root.empty()) return to_path(root);
  }
  return application_root();
}

Path resolve_resource_dir(const Path& relative) {
  const Path root = project_root();
  for (const Path& base : {root, root / "_internal", application_root()}) {
    if (files::exists(base / relative)) return base / relative;
  }
  return root / relative;
}

Path data_dir() {
  return os::home_dir() / ".delvare";
}

Path hidden_dir(const Path& project_dir) {
  return project_dir / ".delvare";
}

Path system_folder(std::string_view absolute) {
  return to_path(os::get_env("QUORVIN_TEST_SYSTEM_ROOT").value_or("") + std::string(absolute));
}

}  // namespace quorvin::core
