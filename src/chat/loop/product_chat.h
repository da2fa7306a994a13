#pragma once

#include <set>
#include <vector>

#include "chat/loop/chat_service.h"
#include "workspace/product/product_files.h"

// What the product chat does beyond the others.
namespace quorvin::chat {

inline constexpr const char* PRODUCT_WELCOME =
    "你好！你对这个产品有什么想法？可以描述你的 idea、目标用户、想解决的问题，我来帮你梳理。";

/// Tells which files have appeared in a project's docs folder.
class DocsWatch {
 public:
  explicit DocsWatch(Path project_dir) : project_dir_(std::move(project_dir)) {}

  /// What is there now is not new. Makes the folder when it is missing.
  void begin();
  /// Reports each file once.
  std::vector<workspace::GeneratedFile> take_new_files();

 private:
  const Path project_dir_;
  std::set<std::string> known_;
};

/// Gives the project its DESIGN.md once the window has come to the stages that need one. A failure is only logged.
void ensure_design_guide(const ChatServices& services, const Window& window, const std::stop_token& stop);

}  // namespace quorvin::chat
