#include "agent/tasks/task_registry.h"

#include "core/logging/logger.h"

namespace quorvin::agent {
namespace {

constexpr core::Logger logger("backend.services.cli_task_manager");

constexpr Duration CANCEL_WAIT = 5s;

}  // namespace

void CLITaskManager::Slot::release() {
  holder = nullptr;
  info.started_at = nullptr;
  cached_events.clear();
}

bool CLITaskManager::run_background_task(const TaskKey& key, Work work, const TaskOptions& options) {
  const std::lock_guard lock(mutex_);
  if (shutting_down_) return false;
  Slot& slot = slot_for(key);
  if (slot.is_running()) {
    logger.warning("项目 {} 的 {} 任务已在运行", key.owner, key.type);
    return false;
  }

  const auto claim = std::make_shared<Claim>(Claim{.slot = slot});
  slot.info.register_task(options.trace_start ? TaskState::starting : TaskState::running, options.runner_mode);
  if (options.trace_start) slot.info.transition_state(TaskState::running);
  threads_.start(key.type, [this, work = std::move(work), task = Task(*this, claim)](const std::stop_token& stop) {
    // For work that has freed its slot and is still busy when the server ends.
    const std::stop_callback on_shutdown(stop, [&] { task.claim_->stop.request_stop(); });
    carry_out(work, task);
  });
  slot.latest = claim;
  slot.holder = claim.get();
  logger.info("创建 runner: project={}, type={}", key.owner, key.type);
  return true;
}

void CLITaskManager::carry_out(const Work& work, const Task& task) {
  Claim& claim = *task.claim_;
  std::unique_lock lock(mutex_);
  claim.thread = std::this_thread::get_id();
  lock.unlock();

  try {
    work(task);
  } catch (const std::exception& error) {
    logger.exception(error, "任务异常: project={}, type={}", task.key().owner, task.key().type);
    const std::lock_guard failing(mutex_);
    if (claim.holds_slot()) claim.slot.info.transition_state(TaskState::failed, error.what());
  }
  task.cleanup();

  lock.lock();
  claim.ended = true;
  work_ended_.notify_all();
}

bool CLITaskManager::has_running_task(const TaskKey& key) const {
  const std::lock_guard lock(mutex_);
  const auto found = slots_.find(key);
  return found != slots_.end() && found->second.is_running();
}

bool CLITaskManager::wait_until_ended(const TaskKey& key, const WaitLimit& limit) const {
  std::unique_lock lock(mutex_);
  const auto found = slots_.find(key);
  const auto claim = found == slots_.end() ? nullptr : found->second.latest;
  return !claim || limit.wait(work_ended_, lock, [&] { return claim->ended; });
}

bool CLITaskManager::cancel_task(const TaskKey& key) {
  std::unique_lock lock(mutex_);
  const auto found = slots_.find(key);
  if (found == slots_.end()) {
    logger.warning("未找到任务: project={}, type={}", key.owner, key.type);
    return false;
  }
  Slot& slot = found->second;
  logger.info("取消任务: project={}, type={}", key.owner, key.type);
  slot.info.transition_state(TaskState::interrupting, "cancel requested");

  const auto claim = slot.latest;
  if (slot.is_running()) {
    lock.unlock();
    logger.info("终止 CLI 进程 (通过 runner)");
    claim->stop.request_stop();
    lock.lock();
    WaitLimit(CANCEL_WAIT).wait(work_ended_, lock, [&] {
      return claim->ended || claim->thread == std::this_thread::get_id() || shutting_down_;
    });
  }

  if (slot.latest == claim) {  // Otherwise the next work has begun meanwhile.
    slot.release();
    slot.info.transition_state(TaskState::cancelled, "cancelled by user");
  }
  logger.info("任务已取消: project={}, type={}", key.owner, key.type);
  return true;
}

void CLITaskManager::request_stop(const TaskKey& key) {
  std::unique_lock lock(mutex_);
  const Slot& slot = slot_for(key);
  if (!slot.is_running()) return;
  std::stop_source stop = slot.latest->stop;
  lock.unlock();
  stop.request_stop();
}

TaskInfo CLITaskManager::get_task_info(const TaskKey& key) {
  const std::lock_guard lock(mutex_);
  return slot_for(key).info;
}

std::vector<TaskInfo> CLITaskManager::snapshot_tasks() const {
  const std::lock_guard lock(mutex_);
  std::vector<TaskInfo> infos;
  for (const Slot* slot : slots_by_age_) infos.push_back(slot->info);
  return infos;
}

void CLITaskManager::attach_websocket(const TaskKey& key, const http::SocketPtr& socket, Replay replay) {
  const std::lock_guard lock(mutex_);
  Slot& slot = slot_for(key);
  slot.socket = socket;
  if (replay == Replay::no) return;
  for (const std::string& frame : slot.cached_events) slot.send(frame);
}

void CLITaskManager::detach_websocket(const TaskKey& key, const http::SocketPtr& socket) {
  const std::lock_guard lock(mutex_);
  Slot& slot = slot_for(key);
  if (slot.socket != socket) return;
  slot.socket = nullptr;
  logger.info("WebSocket 已解绑: project={}, type={}", key.owner, key.type);
}

bool CLITaskManager::send(const TaskKey& key, const Json& frame) {
  const std::string text = json::compact(frame);
  const std::lock_guard lock(mutex_);
  return slot_for(key).send(text);
}

bool CLITaskManager::is_shutting_down() const {
  const std::lock_guard lock(mutex_);
  return shutting_down_;
}

void CLITaskManager::kill_all_tasks_sync() {
  std::unique_lock lock(mutex_);
  shutting_down_ = true;
  work_ended_.notify_all();
  std::vector<std::shared_ptr<Claim>> running;
  for (const Slot* slot : slots_by_age_) {
    if (slot->is_running()) running.push_back(slot->latest);
  }
  lock.unlock();

  int killed = 0;
  for (const auto& claim : running) {
    if (!claim->stop.request_stop()) continue;
    logger.info("shutdown: killed {}:{}", claim->slot.info.key.owner, claim->slot.info.key.type);
    ++killed;
  }
  if (killed > 0) logger.info("shutdown: 共终止 {} 个 CLI 子进程", killed);
}

void CLITaskManager::stop_and_join() {
  kill_all_tasks_sync();
  threads_.stop_and_join();
}

CLITaskManager::Slot& CLITaskManager::slot_for(const TaskKey& key) {
  const auto [place, is_new] = slots_.try_emplace(key);
  Slot& slot = place->second;
  if (is_new) {
    slot.info.key = key;
    slots_by_age_.push_back(&slot);
  }
  return slot;
}

}  // namespace quorvin::agent
