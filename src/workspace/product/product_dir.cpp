#include "workspace/product/product_dir.h"

#include "agent/skills/skill.h"
#include "base/store.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "workspace/attachments/attachment.h"

namespace quorvin::workspace {
namespace {

constexpr core::Logger logger("backend.services.product_data");

/// A copy that exists is never looked at again, so it gets its name only once it is whole.
void deploy_skill_folder(const Path& skills, const char* name, std::string_view title) {
  const Path shipped = core::resolve_resource_dir(agent::skills_dir({}) / name);
  if (!files::is_folder(shipped) || files::exists(skills / name)) return;

  const Path unfinished = skills / fmt::format(".{}.partial", name);
  fs::remove_all(unfinished);
  fs::copy(shipped, unfinished, fs::copy_options::recursive);
  fs::rename(unfinished, skills / name);
  logger.info("已为项目部署 {} Skills", title);
}

void deploy_skills(const Path& project_dir) {
  const Path skills = agent::skills_dir(project_dir);
  const auto lock = lock_file(skills / "product");
  if (files::exists(skills / "product")) return;
  fs::create_directories(skills);
  deploy_skill_folder(skills, "product", "Product");
  deploy_skill_folder(skills, "dev", "Dev");
}

void begin_history(const Path& file) {
  const auto lock = lock_file(file);
  if (!files::exists(file)) os::replace_file(file, json::pretty({{"conversations", Json::array()}}));
}

}  // namespace

Path product_dir(const Path& project_dir) {
  return core::hidden_dir(project_dir) / "product";
}

Path docs_dir(const Path& project_dir) {
  return project_dir / "docs";
}

Path init_product_dir(const Path& project_dir) {
  Path folder = product_dir(project_dir);
  fs::create_directories(folder);
  fs::create_directories(PRODUCT_CHANNEL.folder_in(project_dir));
  begin_history(folder / "conversations.json");
  deploy_skills(project_dir);
  return folder;
}

}  // namespace quorvin::workspace
