#include "core/logging/logger.h"

#include <spdlog/async.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <array>

#include "base/text.h"
#include "base/time.h"
#include "core/logging/log_folder.h"
#include "core/logging/rotating_file.h"
#include "core/logging/trace_context.h"
#include "os/environment.h"

namespace quorvin::core {
namespace {

constexpr std::array<std::string_view, 5> LEVEL_NAMES = {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
constexpr std::uint64_t MAX_APP_LOG_BYTES = 20'000'000;
constexpr int APP_LOG_BACKUPS = 3;

std::string_view name_of(LogLevel level) {
  return LEVEL_NAMES[static_cast<std::size_t>(level)];
}

LogLevel chosen_level() {
  const std::string name = text::upper(os::get_env("LOG_LEVEL").value_or(""));
  const auto found = std::ranges::find(LEVEL_NAMES, name == "WARN" ? "WARNING" : name);
  return found == LEVEL_NAMES.end() ? LogLevel::info : static_cast<LogLevel>(found - LEVEL_NAMES.begin());
}

/// Standard output, written by a thread of its own, so that a slow reader costs lines rather than time.
class Console {
 public:
  Console() { logger_->set_pattern("%v"); }

  void print(std::string_view line) { logger_->log(spdlog::level::info, line); }

 private:
  static constexpr std::size_t QUEUED_LINES = 2048;

  const std::shared_ptr<spdlog::details::thread_pool> writer_ =
      std::make_shared<spdlog::details::thread_pool>(QUEUED_LINES, 1);
  const std::shared_ptr<spdlog::logger> logger_ =
      std::make_shared<spdlog::async_logger>("console", std::make_shared<spdlog::sinks::stdout_sink_st>(), writer_,
                                             spdlog::async_overflow_policy::overrun_oldest);
};

struct Outputs {
  const LogLevel level;
  RotatingFile app_log;
  Console console;
};

std::unique_ptr<Outputs> outputs;

}  // namespace

LogLevel setup_logging() {
  const LogLevel level = chosen_level();
  const Path app_log = choose_app_log();
  outputs.reset(new Outputs{level, {app_log, MAX_APP_LOG_BYTES, APP_LOG_BACKUPS}});
  Logger("root").info("日志系统已初始化，级别: {}, 日志文件: {}", name_of(level), app_log);
  return level;
}

void print_line(std::string_view line) {
  if (outputs) outputs->console.print(line);
}

void Logger::log(LogLevel level, fmt::string_view format, fmt::format_args args, const std::exception* cause) const {
  if (!outputs || level < outputs->level) return;
  const TraceContext& context = current_context();
  std::string line =
      fmt::format("{} [{}] {} [{}/{}/{}/{}/{}/{}/{}/{}]: {}", time::local("%Y-%m-%d %H:%M:%S"), name_of(level), name_,
                  context.project_id, context.agent_type, context.session_id, context.trace_id, context.window_id,
                  context.task_type, context.runner_mode, context.source, fmt::vformat(format, args));
  if (cause) line.append("\n  ").append(cause->what());
  line = text::repair_utf8(line);
  outputs->console.print(line);
  outputs->app_log.write(line + "\n");
}

}  // namespace quorvin::core
