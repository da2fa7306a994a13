#include "pipeline/stores/features/feature_lock.h"

#include "base/store.h"
#include "base/time.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "os/platform.h"
#include "os/process.h"

// Whoever touches a lock file holds lock_file() of its folder, so that none is judged while it is being written.
namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.utils.feature_lock");

constexpr double LIFETIME_SECONDS = 120;

std::string content_of(const LockRecord& lock) {
  return json::pretty(
      {{"feature_id", lock.feature_id}, {"agent_id", lock.agent_id}, {"timestamp", lock.timestamp}, {"pid", lock.pid}});
}

/// Throws std::runtime_error for a file that is unreadable.
LockRecord read_lock(const Path& file) {
  const Json content = JsonStore(file, Json::object(), JsonStore::IfDamaged::fail).load();
  const int pid = static_cast<int>(json::integer(content, "pid"));
  return {.feature_id = as_feature_id(json::at(content, "feature_id")).value_or(0),
          .agent_id = json::text(content, "agent_id"),
          .timestamp = json::number(content, "timestamp"),
          .pid = pid > 0 ? std::optional(pid) : std::nullopt};
}

bool is_expired(const LockRecord& lock, double now) {
  return now - lock.timestamp >= LIFETIME_SECONDS;
}

bool is_orphaned(const LockRecord& lock) {
  return lock.pid && !os::is_process_running(*lock.pid);
}

void discard(const Path& file) {
  std::error_code error;
  fs::remove(file, error);
  if (error) logger.warning("删除锁文件失败 {}: {}", file, error.message());
}

/// Whether a live lock stands in the way; any other is deleted.
bool is_held(const Path& file, FeatureId feature_id) {
  if (!files::exists(file)) return false;
  try {
    const LockRecord lock = read_lock(file);
    if (is_expired(lock, time::to_epoch_seconds())) {
      logger.info("清理过期锁: feature #{} (agent: {})", feature_id, lock.agent_id);
    } else if (is_orphaned(lock)) {
      logger.info("清理无效锁（进程 {} 已不存在）: feature #{}", *lock.pid, feature_id);
    } else {
      return true;
    }
  } catch (const std::runtime_error& error) {
    logger.warning("删除损坏的锁文件: {}", error.what());
  }
  discard(file);
  return false;
}

/// The lock when it is live; any other is deleted.
std::optional<LockRecord> read_if_live(const Path& file, double now) {
  try {
    const LockRecord lock = read_lock(file);
    if (is_expired(lock, now)) {
      logger.info("清理过期锁: {}", file.filename());
    } else if (is_orphaned(lock)) {
      logger.info("清理无效锁（进程 {} 已不存在）: {}", *lock.pid, file.filename());
    } else {
      return lock;
    }
  } catch (const std::runtime_error& error) {
    logger.warning("删除损坏的锁文件 {}: {}", file.filename(), error.what());
  }
  discard(file);
  return std::nullopt;
}

}  // namespace

FeatureLock::Hold::Hold(Path file, LockRecord record, Duration refresh_interval)
    : file_(std::move(file)),
      record_(std::move(record)),
      refresher_([this, refresh_interval](const std::stop_token& stop) {
        while (sleep_for(refresh_interval, stop)) refresh();
      }) {}

FeatureLock::Hold::~Hold() {
  refresher_.request_stop();
  refresher_.join();
  release();
}

// After the machine has slept, the file may have been deleted as expired: it is then written anew, unless another agent
// has taken the feature meanwhile.
void FeatureLock::Hold::refresh() const {
  const auto lock = lock_file(file_.parent_path());
  try {
    if (files::exists(file_) && read_lock(file_).agent_id != record_.agent_id) return;
    if (!files::is_folder(file_.parent_path())) return;  // The project was deleted.
    LockRecord fresh = record_;
    fresh.timestamp = time::to_epoch_seconds();
    os::replace_file(file_, content_of(fresh));
  } catch (const std::runtime_error& error) {
    logger.warning("刷新锁失败: {}", error.what());
  }
}

void FeatureLock::Hold::release() const {
  const auto lock = lock_file(file_.parent_path());
  if (!files::exists(file_)) return;
  try {
    if (read_lock(file_).agent_id != record_.agent_id) {
      logger.warning("Agent {} 尝试释放不属于自己的锁", record_.agent_id);
      return;
    }
    fs::remove(file_);
    logger.info("释放锁: feature #{} (agent: {})", record_.feature_id, record_.agent_id);
  } catch (const std::runtime_error& error) {
    logger.error("释放锁失败: {}", error.what());
  }
}

FeatureLock::FeatureLock(const Path& project_dir, Duration refresh_interval, std::string_view kind)
    : folder_(core::hidden_dir(project_dir) / "locks"),
      refresh_interval_(refresh_interval),
      prefix_(std::string(kind) + "_") {
  fs::create_directories(folder_);
}

std::unique_ptr<FeatureLock::Hold> FeatureLock::acquire(FeatureId feature_id, const std::string& agent_id) const {
  const Path file = folder_ / fmt::format("{}{}.lock", prefix_, feature_id);
  const auto lock = lock_file(folder_);
  if (is_held(file, feature_id)) return nullptr;
  try {
    const LockRecord record{feature_id, agent_id, time::to_epoch_seconds(), os::own_pid()};
    if (!os::create_new_file(file, content_of(record))) {
      throw std::system_error(std::make_error_code(std::errc::file_exists), to_utf8(file));
    }
    return std::make_unique<Hold>(file, record, refresh_interval_);
  } catch (const std::system_error& error) {
    logger.error("创建锁失败: {}", error.what());
    return nullptr;
  }
}

std::vector<LockRecord> FeatureLock::get_all_locks() const {
  const auto lock = lock_file(folder_);
  const double now = time::to_epoch_seconds();
  std::vector<LockRecord> live;
  for (const Path& file : lock_files()) {
    if (auto record = read_if_live(file, now)) live.push_back(std::move(*record));
  }
  return live;
}

FeatureIds FeatureLock::locked_by_others(std::string_view agent_id) const {
  FeatureIds ids;
  for (const LockRecord& record : get_all_locks()) {
    if (record.agent_id != agent_id) ids.insert(record.feature_id);
  }
  return ids;
}

void FeatureLock::cleanup_expired_locks() const {
  const auto lock = lock_file(folder_);
  const double now = time::to_epoch_seconds();
  int deleted = 0;
  for (const Path& file : lock_files()) {
    try {
      const LockRecord record = read_lock(file);
      if (!is_expired(record, now)) continue;
      logger.info("清理过期锁: feature #{}", record.feature_id);
    } catch (const std::runtime_error& error) {
      logger.debug("删除损坏的锁文件 {}: {}", file.filename(), error.what());
    }
    discard(file);
    ++deleted;
  }
  if (deleted > 0) logger.info("共清理 {} 个过期锁", deleted);
}

std::vector<Path> FeatureLock::lock_files() const {
  std::vector<Path> found = files::list(folder_);
  std::erase_if(found, [&](const Path& file) {
    return !to_utf8(file.filename()).starts_with(prefix_) || file.extension() != ".lock";
  });
  return found;
}

}  // namespace quorvin::pipeline
