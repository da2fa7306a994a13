#include "quality/acceptance/uat_dir.h"

#include "core/locations.h"

namespace quorvin::quality {

Path uat_dir(const Path& project_dir) {
  return core::hidden_dir(project_dir) / "uat";
}

Path init_uat_dir(const Path& project_dir) {
  fs::create_directories(uat_dir(project_dir) / SCREENSHOTS_FOLDER);
  return uat_dir(project_dir);
}

}  // namespace quorvin::quality
