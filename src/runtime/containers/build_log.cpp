#include "runtime/containers/build_log.h"

#include <algorithm>

#include "base/regex.h"
#include "base/time.h"
#include "core/locations.h"
#include "core/logging/logger.h"

namespace quorvin::runtime {
namespace {

constexpr core::Logger logger("backend.services.runtime_manager");

constexpr std::size_t KEPT_LOGS = 5;

void prune_build_logs(const Path& project_dir) {
  const auto logs = list_build_logs(project_dir);
  std::error_code ignored;
  for (std::size_t i = KEPT_LOGS; i < logs.size(); ++i) fs::remove(logs[i].file, ignored);
}

}  // namespace

BuildLog::BuildLog(const Path& project_dir, std::string_view heading, agent::EventCallback on_event)
    : file_(core::hidden_dir(project_dir) / time::local("docker-build-%Y%m%dT%H%M%S.log")),
      on_event_(std::move(on_event)) {
  try {
    os::replace_file(file_, fmt::format("{}\n", heading));
    prune_build_logs(project_dir);
  } catch (const std::system_error& error) {
    logger.warning("[RuntimeManager] WARN 初始化日志文件失败: {}", error.what());
  }
}

void BuildLog::add(const std::string& text) const {
  try {
    if (on_event_) on_event_({{"type", "agent_text"}, {"data", {{"text", text}}}});
  } catch (const std::exception& error) {
    logger.debug("on_event callback failed: {}", error.what());
  }
  try {
    os::append_to_file(file_, text + "\n");
  } catch (const std::system_error& error) {
    logger.warning("[RuntimeManager] WARN 写入日志失败: {}", error.what());
  }
}

std::vector<StoredBuildLog> list_build_logs(const Path& project_dir) {
  static const Regex NAME(R"(docker-build-(.*)\.log)");
  std::vector<StoredBuildLog> logs;
  for (const Path& file : files::list(core::hidden_dir(project_dir))) {
    if (const auto match = NAME.match(to_utf8(file.filename()))) logs.push_back({file, (*match)[1]});
  }
  std::ranges::reverse(logs);
  return logs;
}

}  // namespace quorvin::runtime
