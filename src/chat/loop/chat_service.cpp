#include "chat/loop/chat_service.h"

#include "base/text.h"
#include "chat/loop/cli_message.h"
#include "chat/loop/window_turns.h"
#include "core/logging/logger.h"
#include "core/logging/trace_context.h"

namespace quorvin::chat {
namespace {

constexpr core::Logger logger("backend.api.websockets");

}  // namespace

/// Answers one client's frames.
class ChatService::Connection {
 public:
  Connection(ChatService& service, const core::Project& project, const ChatModule& module, http::SocketPtr socket,
             std::stop_token stop)
      : service_(service),
        windows_(service.services_.windows),
        module_(module),
        chat_(project, module.name),
        store_(chat_.store()),
        socket_(std::move(socket)),
        stop_(std::move(stop)) {}

  void serve();

 private:
  void handle(const Json& frame);
  void handle_window_action(std::string_view action, const std::string& id, const std::string& title);
  void create_window(std::string_view title);
  void delete_window(const std::string& id);
  void take_message(const Json& frame, std::string id);

  /// Returns its id.
  std::string add_window(std::string_view title);
  void show_history(const std::string& id);
  void list_windows() { send("window_list", windows_.list_windows(chat_)); }
  void send(std::string_view type, Json data) { socket_->send(make_frame(type, std::move(data))); }
  std::shared_ptr<WindowTurns> turns(const std::string& id) { return service_.turns_of({chat_, id}, module_); }

  ChatService& service_;
  WindowManager& windows_;
  const ChatModule& module_;
  const Chat chat_;
  const WindowStore store_;
  const http::SocketPtr socket_;
  const std::stop_token stop_;
};

void ChatService::Connection::serve() {
  store_.migrate_if_needed();
  const Json list = windows_.list_windows(chat_);
  send("window_list", list);
  if (const std::string active = json::text(list, "active_window_id"); !active.empty()) turns(active)->follow(socket_);
  while (const auto frame = socket_->receive(stop_)) handle(json::parse(*frame));
}

void ChatService::Connection::handle(const Json& frame) {
  const std::string action = json::text(frame, "action");
  const std::string id = json::text(frame, "window_id");
  const std::string title = json::text(frame, "title");
  if (!is_legal_window_id(id)) {
    send("error", "非法路径");
  } else if (action == "list_windows") {
    list_windows();
  } else if (action == "create_window") {
    create_window(title);
  } else if (text::is_one_of(action, {"switch_window", "delete_window", "rename_window", "cancel"})) {
    if (!id.empty()) handle_window_action(action, id, title);
  } else if (frame.contains("message")) {
    take_message(frame, id);
  }
}

void ChatService::Connection::handle_window_action(std::string_view action, const std::string& id,
                                                   const std::string& title) {
  if (action == "switch_window") {
    store_.set_active_window(id);
    show_history(id);
  } else if (action == "delete_window") {
    delete_window(id);
  } else if (action == "cancel") {
    turns(id)->cancel();
  } else if (!title.empty()) {
    store_.rename_window(id, title);
    send("window_renamed", {{"window_id", id}, {"title", title}});
  }
}

void ChatService::Connection::create_window(std::string_view title) {
  const std::string id = add_window(title);
  if (chat_.module == PRODUCT_MODULE)
    store_.save_conversation(id, {{"role", "assistant"}, {"content", PRODUCT_WELCOME}});
  show_history(id);
}

void ChatService::Connection::delete_window(const std::string& id) {
  turns(id)->abandon(stop_);  // Or a message could still start a session for a window that is gone.
  windows_.delete_window({chat_, id});
  service_.forget({chat_, id});
  send("window_deleted", {{"window_id", id}});
  list_windows();
}

void ChatService::Connection::take_message(const Json& frame, std::string id) {
  if (id.empty()) id = add_window("");
  const std::string text = json::display(frame, "message");
  const Json attachments = json::value_or(frame, "attachments", Json::array());

  const Json message = {{"role", "user"}, {"content", text}, {"attachments", attachments}};
  Json echo = message;
  echo.update({{"window_id", id}, {"timestamp", time::local_iso()}});
  send("user_message", std::move(echo));

  Json cli_message = build_cli_message(chat_, text, attachments, stop_);
  store_.save_conversation(id, message);
  turns(id)->send(std::move(cli_message), socket_);
}

std::string ChatService::Connection::add_window(std::string_view title) {
  const Json record = store_.create_window(title);
  send("window_created", {{"window", record}});
  return json::text(record, "id");
}

void ChatService::Connection::show_history(const std::string& id) {
  send("window_switched", {{"window_id", id}, {"conversations", windows_.history_with_extras({chat_, id})}});
}

void ChatService::run_window_ws_loop(const std::string& project_id, const ChatModule& module,
                                     const http::SocketPtr& socket, const std::stop_token& stop) {
  const core::ContextScope context;
  core::current_context().project_id = project_id;
  try {
    if (const auto project = services_.registry.get_project(project_id)) {
      Connection(*this, *project, module, socket, stop).serve();
      logger.info("WebSocket 断开: project_id={}", project_id);
    } else {
      socket->send(make_frame("error", "项目不存在"));
    }
  } catch (const std::exception& error) {
    logger.error("WebSocket 错误: {}", error.what());
    socket->send(make_frame("error", error.what()));
  }
}

void ChatService::shutdown() {
  senders_.stop_and_join();
  services_.windows.shutdown();
}

std::shared_ptr<WindowTurns> ChatService::turns_of(const Window& window, const ChatModule& module) {
  const std::lock_guard lock(mutex_);
  auto& turns = turns_[window];
  if (!turns) turns = std::make_shared<WindowTurns>(services_, window, module, senders_);
  return turns;
}

void ChatService::forget(const Window& window) {
  const std::lock_guard lock(mutex_);
  turns_.erase(window);
}

}  // namespace quorvin::chat
