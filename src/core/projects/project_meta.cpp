#include "core/projects/project_meta.h"

#include "core/locations.h"
#include "core/logging/logger.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.utils.project_meta");

}  // namespace

Path project_meta_path(const Path& project_dir) {
  return hidden_dir(project_dir) / "project-meta.json";
}

Json load_project_meta(const Path& project_dir) {
  const Path file = project_meta_path(project_dir);
  if (!files::exists(file)) return nullptr;
  try {
    return json::parse(os::read_file(file));
  } catch (const std::runtime_error& error) {
    logger.warning("读取 project-meta.json 失败: {}", error.what());
    return nullptr;
  }
}

Json get_seed_data_config(const Path& project_dir) {
  return json::value_or(load_project_meta(project_dir), "seed_data", nullptr);
}

}  // namespace quorvin::core
