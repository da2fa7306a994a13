#include "chat/loop/product_chat.h"

#include <utility>

#include "base/text.h"
#include "core/logging/logger.h"
#include "workspace/guidance/design_md.h"
#include "workspace/product/product_dir.h"
#include "workspace/product/stages.h"
#include "workspace/product/summary.h"

namespace quorvin::chat {
namespace {

constexpr core::Logger logger("backend.api.websockets");

constexpr int FIRST_DESIGN_STAGE = 5;

std::string describe(const Json& record, std::string_view name_key) {
  return text::trim(json::display(record, name_key) + " " + json::display(record, "description"));
}

std::string product_description(const core::ProjectRegistry& registry, const Chat& chat) {
  std::string description = describe(workspace::load_product_summary(chat.project_dir), "product_name");
  if (!description.empty()) return description;
  const auto project = registry.get_project(chat.project_id);
  return project ? describe(project->record, "name") : "";
}

}  // namespace

void DocsWatch::begin() {
  fs::create_directories(workspace::docs_dir(project_dir_));
  take_new_files();
}

std::vector<workspace::GeneratedFile> DocsWatch::take_new_files() {
  if (!files::is_folder(workspace::docs_dir(project_dir_))) return {};
  auto generated = workspace::list_generated_files(project_dir_);
  const auto known_before = std::exchange(known_, {});
  for (const auto& file : generated) known_.insert(file.path);
  std::erase_if(generated, [&](const workspace::GeneratedFile& file) {
    return known_before.contains(file.path) || file.path.starts_with(workspace::PRODUCT_CHANNEL.folder);
  });
  return generated;
}

void ensure_design_guide(const ChatServices& services, const Window& window, const std::stop_token& stop) try {
  const Path& project_dir = window.chat.project_dir;
  if (files::exists(workspace::design_md_path(project_dir))) return;
  if (workspace::ProductStages(project_dir, window.id).current_stage() < FIRST_DESIGN_STAGE) return;
  const std::string description = product_description(services.registry, window.chat);
  if (!description.empty() && services.designs.copy_design_to_project(project_dir, description, stop)) {
    logger.info("DESIGN.md 已在消息发送前生成: {}", project_dir);
  }
} catch (const std::exception& error) {
  logger.warning("DESIGN.md 自动匹配失败: {}", error.what());
}

}  // namespace quorvin::chat
