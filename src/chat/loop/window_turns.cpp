#include "chat/loop/window_turns.h"

#include <utility>

#include "base/text.h"
#include "core/logging/logger.h"

namespace quorvin::chat {
namespace {

constexpr core::Logger logger("backend.api.websockets");

Json turn_extras(const Json& tool_calls, const Json& stats) {
  Json extras = Json::object();
  if (json::is_set(tool_calls)) extras["toolCalls"] = tool_calls;
  if (!json::is_set(stats)) return extras;
  const auto figure = [&](std::string_view key) { return json::value_or(stats, key, 0); };
  extras["stats"] = {{"inputTokens", figure("input_tokens")}, {"outputTokens", figure("output_tokens")},
                     {"costUsd", figure("cost_usd")},         {"currency", json::value_or(stats, "currency", "USD")},
                     {"elapsedMs", figure("duration_ms")},    {"turnCount", figure("num_turns")}};
  return extras;
}

}  // namespace

Json make_frame(std::string_view type, Json data) {
  return {{"type", type}, {"data", std::move(data)}};
}

WindowTurns::WindowTurns(const ChatServices& services, Window window, ChatModule module, core::BackgroundTasks& threads)
    : services_(services), window_(std::move(window)), module_(std::move(module)), jobs_(threads) {
  if (module_.name == PRODUCT_MODULE) docs_.emplace(window_.chat.project_dir);
}

void WindowTurns::follow(const http::SocketPtr& socket) {
  const auto catch_up = [&](const std::optional<agent::TurnProgress>& progress) {
    const std::lock_guard lock(mutex_);
    socket_ = socket;
    announce("window_switched", {{"conversations", services_.windows.history_with_extras(window_)}});
    if (!answering_) return;
    const agent::TurnProgress so_far = progress.value_or(agent::TurnProgress{});
    announce("agent_start",
             {{"reconnected", true}, {"accumulated_text", so_far.text}, {"accumulated_tool_calls", so_far.tool_calls}});
  };
  const auto session = services_.windows.get_runner(window_);
  session ? session->between_events(catch_up) : catch_up(std::nullopt);
}

void WindowTurns::send(Json message, const http::SocketPtr& socket) {
  std::unique_lock lock(mutex_);
  socket_ = socket;
  lock.unlock();
  jobs_.push([self = shared_from_this(), message = std::move(message)](const std::stop_token& stop) {
    self->deliver(message, stop);
  });
}

void WindowTurns::cancel() {
  jobs_.push([self = shared_from_this()](const std::stop_token& stop) {
    std::unique_lock lock(self->mutex_);
    self->pending_ = 0;
    lock.unlock();
    self->services_.windows.cancel_message(self->window_, stop);
  });
}

void WindowTurns::on_event(const Session& session, const Json& event) {
  const std::string type = json::text(event, "type");
  if (text::is_one_of(type, {"agent_usage", "agent_stats", "tool_call"})) record_usage(event);

  const std::lock_guard lock(mutex_);
  if (type == "agent_stats") stats_ = json::at(event, "data");
  if (type != "turn_complete") return push(event);
  try {
    complete_turn(session, json::at(event, "data"));
  } catch (const std::exception& error) {
    logger.error("turn_complete 处理出错: {}", error.what());
  }
  close_turn();
}

void WindowTurns::on_break(const Session& session, agent::SessionBreak cause) {
  const std::lock_guard lock(mutex_);
  if (answering_ != &session) return;
  if (cause == agent::SessionBreak::child_died) push(make_frame("error", session.why_no_child()));
  if (cause != agent::SessionBreak::turn_failed) pending_ = 0;  // Whatever waited in that child is gone with it.
  close_turn();
}

void WindowTurns::deliver(const Json& message, const std::stop_token& stop) {
  bool opened = false;
  const auto open = [&](const Session& session, bool interleaved) {
    open_turn(session, interleaved);
    opened = true;
  };
  try {
    if (docs_) prepare_product_turn(stop);
    if (const auto session = services_.windows.get_current_runner(window_); session && is_busy()) {
      if (session->interrupt_and_send(message, stop, [&] { open(*session, true); })) return;
      throw std::runtime_error(session->why_no_child());
    }
    const auto title = services_.windows.send_message_nowait(window_, message, shared_from_this(),
                                                             [&](const Session& session) { open(session, false); });
    const std::lock_guard lock(mutex_);
    if (title) announce("window_renamed", {{"title", *title}});
  } catch (const std::exception& error) {
    logger.error("消息发送出错: {}", error.what());
    const std::lock_guard lock(mutex_);
    if (opened && !answering_) return;  // The child's end has been reported already.
    push(make_frame("error", error.what()));
    if (opened && pending_ > 0) --pending_;
    if (pending_ == 0) close_turn();
  }
}

void WindowTurns::prepare_product_turn(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  if (!answering_) docs_->begin();  // What a running turn has written is still to be reported.
  lock.unlock();
  ensure_design_guide(services_, window_, stop);
}

bool WindowTurns::is_busy() const {
  const std::lock_guard lock(mutex_);
  return pending_ > 0;
}

void WindowTurns::open_turn(const Session& session, bool interleaved) {
  const std::lock_guard lock(mutex_);
  if (std::exchange(answering_, &session) != &session) pending_ = 0;
  ++pending_;
  announce("agent_start", interleaved ? Json{{"interleaved", true}} : Json::object());
}

void WindowTurns::record_usage(const Json& event) const try {
  services_.usage.record_event(window_.chat.project_id, event);
} catch (const std::exception& error) {
  logger.warning("SQLite 写入失败: {}", error.what());
}

void WindowTurns::complete_turn(const Session& session, const Json& turn) {
  if (json::is_set(turn, "session_id"))
    window_.chat.store().save_session_id(window_.id, json::text(turn, "session_id"));

  const Json generated = docs_ ? Json(docs_->take_new_files()) : Json::array();
  for (const Json& file : generated) push(make_frame("file_generated", file));

  Json reply = {{"role", "assistant"}, {"content", json::text(turn, "text")}};
  Json shown = reply;
  shown["window_id"] = window_.id;
  shown["stats"] = {{"tokens_used", session.tokens_used()}, {"cost_usd", session.cost_usd()}};
  if (!generated.empty()) reply["generated_files"] = shown["generated_files"] = generated;

  services_.windows.save_reply(window_, std::move(reply), turn_extras(json::at(turn, "tool_calls"), stats_));
  push(make_frame("assistant_message", std::move(shown)));
}

void WindowTurns::close_turn() {
  stats_ = nullptr;
  if (pending_ > 0) --pending_;
  announce("agent_end");
  if (pending_ > 0) return announce("agent_start");
  answering_ = nullptr;
}

void WindowTurns::push(const Json& frame) const {
  if (const auto socket = socket_.lock()) socket->send(frame);
}

void WindowTurns::announce(std::string_view type, const Json& more) const {
  Json data = {{"window_id", window_.id}};
  data.update(more);
  push(make_frame(type, std::move(data)));
}

}  // namespace quorvin::chat
