#include "chat/windows/window_manager.h"

#include <algorithm>

#include "core/logging/logger.h"
#include "core/logging/trace_context.h"
#include "core/logging/traces.h"
#include "core/projects/project_config.h"

namespace quorvin::chat {
namespace {

constexpr core::Logger logger("backend.services.window_manager");

const std::vector<std::string> ALLOWED_TOOLS = {"Read", "Write", "Edit", "Bash", "Grep", "Glob"};

void move_to(const Window& window, WindowState state, std::string_view reason = "", std::optional<int> pid = {}) {
  const Chat& chat = window.chat;
  const auto previous = chat.store().move(window.id, state, reason, pid);
  if (!previous) return;
  try {  // The move is made, and a trace that can't be written is no reason to undo it.
    core::record_event("window_state_transition",
                       {{"module", chat.module},
                        {"window_id", window.id},
                        {"from", *previous},
                        {"to", to_string(state)},
                        {"reason", reason}},
                       {.project_id = chat.project_id,
                        .window_id = window.id,
                        .task_type = chat.module + "_window",
                        .runner_mode = "interactive",
                        .source = "backend"});
  } catch (const std::system_error& error) {
    logger.warning("trace 写入失败: {}", error.what());
  }
}

/// Whether there is a session id to resume it by.
bool stop_session(const Window& window, Session& session) {
  const auto session_id = session.stop_interactive();
  if (session_id) window.chat.store().save_session_id(window.id, *session_id);
  return session_id.has_value();
}

void deactivate(const Window& window, const std::shared_ptr<Session>& session, WindowState final_state) {
  if (!session) return;
  const bool resumable = stop_session(window, *session);
  move_to(window, resumable ? final_state : WindowState::closed, "manual deactivate", session->pid());
  logger.info("窗口已关闭: {}/{}", window.chat.module, window.id);
}

/// Or else every later session of the window would end the same way.
void forget_lost_session(const Window& window) try {
  window.chat.store().save_session_id(window.id, "");
} catch (const std::exception& error) {
  logger.warning("清除失效的会话失败: {}", error.what());
}

}  // namespace

Json WindowManager::list_windows(const Chat& chat) const {
  Json index = chat.store().load();
  for (Json& record : index["windows"]) {
    const auto session = find_session({chat, json::text(record, "id")});
    const bool live = session && session->is_process_alive();
    record["is_active"] = live;
    if (!live) continue;
    record["state"] = to_string(WindowState::active);
    record["last_runner_pid"] = session->pid();
    record["last_active_at"] = time::utc_iso();
  }
  return index;
}

void WindowManager::delete_window(const Window& window) {
  deactivate_window(window);
  window.chat.store().remove_window(window.id);
  const std::lock_guard lock(mutex_);
  extras_.erase(window);
}

bool WindowManager::is_processing(std::string_view project_id, std::string_view module) const {
  return std::ranges::any_of(live_sessions(), [&](const Live& live) {
    const Chat& chat = live.window.chat;
    return chat.project_id == project_id && chat.module == module && live.session->is_processing();
  });
}

std::shared_ptr<Session> WindowManager::get_runner(const Window& window) {
  auto session = find_session(window);
  if (!session || session->is_process_alive()) return session;
  drop(session);
  return nullptr;
}

std::shared_ptr<Session> WindowManager::get_current_runner(const Window& window) {
  auto session = get_runner(window);
  if (!session) return nullptr;
  const auto provider = provider_of(window);
  if (session->provider_instance_id() == provider) return session;

  logger.info("Provider 已变更: {} → {}，kill runner: {}/{}", json::display(session->provider_instance_id()),
              json::display(provider), window.chat.module, window.id);
  drop(session);
  stop_session(window, *session);
  return nullptr;
}

std::optional<std::string> WindowManager::send_message_nowait(
    const Window& window, const Json& message, const std::shared_ptr<SessionListener>& listener,
    const std::function<void(const Session&)>& before_writing) {
  core::current_context().project_id = window.chat.project_id;
  auto session = get_current_runner(window);
  if (!session) session = activate_window(window, listener);
  arm_idle_timer(window);
  move_to(window, WindowState::active, "message sent", session->pid());
  before_writing(*session);
  session->send_message_nowait(message);
  return window.chat.store().note_message(window.id, message);
}

void WindowManager::cancel_message(const Window& window, const std::stop_token& stop) {
  if (const auto session = get_runner(window)) session->cancel_interactive(stop);
}

void WindowManager::save_reply(const Window& window, Json reply, Json extras) {
  const Json saved = window.chat.store().save_conversation(window.id, std::move(reply));
  const std::lock_guard lock(mutex_);
  if (!extras.empty()) extras_[window][json::text(saved, "id")] = std::move(extras);
}

Json WindowManager::history_with_extras(const Window& window) const {
  Json history = window.chat.store().load_conversations(window.id);
  const std::lock_guard lock(mutex_);
  const auto known = extras_.find(window);
  if (known == extras_.end()) return history;
  for (Json& message : history) {
    const auto extras = known->second.find(json::text(message, "id"));
    if (extras != known->second.end() && json::at(message, "role") == "assistant") message.update(extras->second);
  }
  return history;
}

void WindowManager::shutdown() {
  background_.stop_and_join();
  const std::vector<Live> sessions = live_sessions();
  for (const Live& live : sessions) {
    try {
      deactivate_window(live.window);
    } catch (const std::exception& error) {
      logger.warning("关闭 runner 失败: {}", error.what());
    }
  }
  logger.info("已关闭所有窗口: {}", sessions.size());
}

std::shared_ptr<Session> WindowManager::activate_window(const Window& window,
                                                        const std::shared_ptr<SessionListener>& listener) {
  std::string system_prompt = listener->system_prompt();
  move_to(window, WindowState::activating);
  auto session = make_session(window, listener);
  const bool resumes = session->session_id().has_value();
  session->start_interactive(std::move(system_prompt), ALLOWED_TOOLS);
  if (const auto evicted = admit({window, session})) evict(*evicted);

  move_to(window, WindowState::active, resumes ? "resume" : "spawn", session->pid());
  logger.info("窗口已激活: {}/{}, project={}, resume={}", window.chat.module, window.id, window.chat.project_id,
              json::display(resumes));
  return session;
}

std::shared_ptr<Session> WindowManager::make_session(const Window& window,
                                                     const std::shared_ptr<SessionListener>& listener) const {
  auto session =
      std::make_shared<Session>(agents_, agent::RunnerOptions{.project_dir = window.chat.project_dir,
                                                              .agent_type = window.chat.module + "_interactive",
                                                              .provider_instance_id = provider_of(window),
                                                              .session_id = window.chat.store().session_id(window.id)});
  session->set_on_event([listener, &self = *session](const Json& event) { listener->on_event(self, event); });
  session->set_on_break([listener, window, &self = *session](agent::SessionBreak cause) {
    if (self.session_was_lost()) forget_lost_session(window);
    listener->on_break(self, cause);
  });
  return session;
}

std::optional<WindowManager::Live> WindowManager::admit(Live newcomer) {
  const auto is_rival = [chat = newcomer.window.chat](const Live& live) {
    return live.window.chat == chat && live.session->is_process_alive();
  };
  std::optional<Live> evicted;
  const std::lock_guard lock(mutex_);
  if (std::ranges::count_if(runners_, is_rival) >= MAX_ACTIVE_WINDOWS) {
    // Looked for anew, as a child may end at any moment.
    if (const auto oldest = std::ranges::find_if(runners_, is_rival); oldest != runners_.end()) {
      evicted = *oldest;
      take_session(evicted->window);
    }
  }
  runners_.push_back(std::move(newcomer));
  return evicted;
}

void WindowManager::evict(const Live& live) {
  logger.info("活跃窗口超限，关闭最早的: {}/{}", live.window.chat.module, live.window.id);
  background_.start("window eviction", [live](const std::stop_token&) {
    try {
      stop_session(live.window, *live.session);
    } catch (const std::exception& error) {
      logger.warning("关闭 runner 失败: {}", error.what());
    }
  });
}

void WindowManager::deactivate_window(const Window& window) {
  std::unique_lock lock(mutex_);
  const auto session = take_session(window);
  lock.unlock();
  deactivate(window, session, WindowState::inactive);
}

void WindowManager::arm_idle_timer(const Window& window) {
  const std::lock_guard lock(mutex_);
  std::stop_source& timer = idle_timers_[window];
  timer.request_stop();
  timer = background_.start("window idle timer", [this, window](const std::stop_token& stop) {
    if (sleep_for(idle_timeout_, stop)) suspend_idle(window, stop);
  });
}

void WindowManager::suspend_idle(const Window& window, const std::stop_token& timer) {
  std::unique_lock lock(mutex_);
  if (timer.stop_requested()) return;  // A message came just in time.
  const auto session = take_session(window);
  lock.unlock();
  logger.info("窗口空闲超时，自动关闭: {}/{}", window.chat.module, window.id);
  move_to(window, WindowState::suspended, "idle_timeout");
  deactivate(window, session, WindowState::suspended);
}

std::optional<std::string> WindowManager::provider_of(const Window& window) const {
  return core::ProjectConfig(window.chat.project_dir).get_effective_provider_instance_id(agents_.config);
}

std::vector<WindowManager::Live> WindowManager::live_sessions() const {
  const std::lock_guard lock(mutex_);
  return runners_;
}

std::shared_ptr<Session> WindowManager::find_session(const Window& window) const {
  const std::lock_guard lock(mutex_);
  const auto found = std::ranges::find(runners_, window, &Live::window);
  return found == runners_.end() ? nullptr : found->session;
}

void WindowManager::drop(const std::shared_ptr<Session>& session) {
  const std::lock_guard lock(mutex_);
  std::erase_if(runners_, [&](const Live& live) { return live.session == session; });
}

std::shared_ptr<Session> WindowManager::take_session(const Window& window) {
  if (auto timer = idle_timers_.extract(window)) timer.mapped().request_stop();
  const auto found = std::ranges::find(runners_, window, &Live::window);
  if (found == runners_.end()) return nullptr;
  auto session = std::move(found->session);
  runners_.erase(found);
  return session;
}

}  // namespace quorvin::chat
