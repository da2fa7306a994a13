#include "core/logging/log_cleanup.h"

#include <fmt/ranges.h>

#include "core/logging/log_folder.h"
#include "core/logging/logger.h"
#include "core/logging/rotating_file.h"
#include "core/logging/traces.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.services.log_cleanup_scheduler");
constexpr std::uint64_t MAX_HOST_LOG_BYTES = 20'000'000;
constexpr int HOST_LOG_BACKUPS = 3;

void delete_old_traces() {
  const auto [removed, errors] = cleanup_old_traces();
  if (!removed.empty()) logger.info("清理 trace 目录: ['{}']", fmt::join(removed, "', '"));
  if (!errors.empty()) logger.warning("清理 trace 出错: ['{}']", fmt::join(errors, "', '"));
}

void rotate_host_log() {
  const Path file = log_folder() / HOST_LOG;
  if (!files::exists(file) || fs::file_size(file) <= MAX_HOST_LOG_BYTES) return;
  rotate_backups(file, HOST_LOG_BACKUPS, BackupNumber::before_extension);
  os::append_to_file(file, "");
}

}  // namespace

void LogCleanupScheduler::start_cleanup_scheduler() {
  tasks_.start("log-cleanup", [this](const std::stop_token& stop) {
    logger.info("日志清理调度器已启动");
    while (sleep_for(interval_, stop)) {
      try {
        delete_old_traces();
        rotate_host_log();
      } catch (const std::exception& error) {
        logger.exception(error, "日志清理调度器异常: {}", error.what());
      }
    }
    logger.info("日志清理调度器已停止");
  });
}

}  // namespace quorvin::core
