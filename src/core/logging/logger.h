#pragma once

#include <fmt/format.h>

#include <exception>
#include <string_view>

#include "base/files.h"

namespace quorvin::core {

enum class LogLevel { debug, info, warning, error, critical };

/// Opens standard output and app.log at the level of LOG_LEVEL, and returns that. Until then nothing is logged.
LogLevel setup_logging();

/// A line for standard output alone. Never blocks.
void print_line(std::string_view line);

/// A named source of log lines: `constexpr core::Logger logger("backend.main");` at the top of a file.
class Logger {
 public:
  constexpr explicit Logger(std::string_view name) : name_(name) {}

  template <class... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const {
    log(LogLevel::debug, format, fmt::make_format_args(args...));
  }

  template <class... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const {
    log(LogLevel::info, format, fmt::make_format_args(args...));
  }

  template <class... Args>
  void warning(fmt::format_string<Args...> format, Args&&... args) const {
    log(LogLevel::warning, format, fmt::make_format_args(args...));
  }

  template <class... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const {
    log(LogLevel::error, format, fmt::make_format_args(args...));
  }

  /// An error with its cause on the next line.
  template <class... Args>
  void exception(const std::exception& cause, fmt::format_string<Args...> format, Args&&... args) const {
    log(LogLevel::error, format, fmt::make_format_args(args...), &cause);
  }

 private:
  void log(LogLevel level, fmt::string_view format, fmt::format_args args, const std::exception* cause = nullptr) const;

  std::string_view name_;
};

}  // namespace quorvin::core
