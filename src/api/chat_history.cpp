#include "api/chat_history.h"

#include "api/project_lookup.h"
#include "base/json_slice.h"

namespace quorvin::api {
namespace {

using http::Request;

constexpr int DEFAULT_PAGE_SIZE = 20;

Json messages_of_newest_window(const chat::WindowManager& windows, const chat::Chat& chat) {
  const Json listing = windows.list_windows(chat);
  const Json& records = json::array(listing, "windows");
  return records.empty() ? Json::array() : chat.store().load_conversations(json::text(records.front(), "id"));
}

}  // namespace

void mount_chat_history(http::RouteGroup router, const core::ProjectRegistry& registry, chat::WindowManager& windows,
                        const std::string& module) {
  const auto chat_of = [&registry, module](const Request& request) {
    return chat::Chat(require_project(registry, request, ErrorShape::detail), module);
  };

  router.get("/{project_id}/chat/status", [&windows, chat_of](const Request& request) {
    return Json{{"status", "idle"}, {"windows", windows.list_windows(chat_of(request))}};
  });

  router.post("/{project_id}/chat/clear", [&windows, chat_of](const Request& request) {
    const chat::Chat chat = chat_of(request);
    const Json listing = windows.list_windows(chat);
    for (const Json& record : json::array(listing, "windows")) windows.delete_window({chat, json::text(record, "id")});
    return Json{{"success", true}};
  });

  router.get("/{project_id}/chat/conversations", [&windows, chat_of](const Request& request) {
    const std::int64_t offset = request.query<int>("offset").value_or(0);
    const std::int64_t limit = request.query<int>("limit").value_or(DEFAULT_PAGE_SIZE);
    const Json messages = messages_of_newest_window(windows, chat_of(request));
    return Json{{"conversations", json::slice(messages, offset, offset + limit)}, {"total", messages.size()}};
  });
}

}  // namespace quorvin::api
