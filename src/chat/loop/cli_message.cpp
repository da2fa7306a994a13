#include "chat/loop/cli_message.h"

#include "workspace/attachments/image_cache.h"
#include "workspace/product/product_files.h"

namespace quorvin::chat {
namespace {

std::string content_of(const Chat& chat, const Json& attachment, const std::stop_token& stop) {
  if (json::is_set(attachment, "content")) return json::display(attachment, "content");
  if (chat.module != PRODUCT_MODULE) return "";
  return workspace::read_attachment_content(chat.project_dir, json::text(attachment, "name"), stop).value_or("");
}

}  // namespace

Json build_cli_message(const Chat& chat, std::string text, const Json& attachments, const std::stop_token& stop) {
  std::string attached;
  Json blocks = Json::array();
  for (const Json& attachment : json::as_array(attachments)) {
    std::string content;
    if (!json::is_set(attachment, "cache_id")) {
      content = content_of(chat, attachment, stop);
    } else if (auto image = workspace::image_cache::read_base64(json::display(attachment, "cache_id"))) {
      blocks.push_back(std::move(*image));
    } else {
      content = "[图片已过期]";
    }
    if (content.empty()) continue;
    attached += fmt::format("\n--- {} ---\n{}\n", json::display(attachment, "name", "unknown"), content);
  }

  if (!attached.empty()) text += "\n\n附件内容:\n" + attached;
  if (blocks.empty()) return text;
  blocks.insert(blocks.begin(), Json{{"type", "text"}, {"text", text}});
  return blocks;
}

}  // namespace quorvin::chat
