#pragma once

#include "base/json.h"
#include "core/logging/logger.h"

namespace quorvin::pipeline {

/// For the lines that only the server's log gets.
inline constexpr core::Logger planning_logger("backend.agents.product_to_dev");

/// Writes to a project's agent.log, whatever the level, and to the server's log. Never throws.
class PlanLog {
 public:
  PlanLog(Path project_dir, std::string tag) : project_dir_(std::move(project_dir)), tag_(std::move(tag)) {}

  /// The message behind its tag: "[v4] ...".
  std::string tagged(std::string_view message) const { return fmt::format("[{}] {}", tag_, message); }
  /// The same log with a longer tag: "[v4/phase1] ...".
  PlanLog within(std::string_view part) const { return {project_dir_, fmt::format("{}/{}", tag_, part)}; }

  /// The members of `extra` join the entry.
  void debug(std::string_view message, const Json& extra = {}) const { write("debug", message, extra); }

  template <class... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const {
    write("info", fmt::format(format, std::forward<Args>(args)...));
  }

  template <class... Args>
  void warning(fmt::format_string<Args...> format, Args&&... args) const {
    write("warning", fmt::format(format, std::forward<Args>(args)...));
  }

  template <class... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const {
    write("error", fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  void write(std::string_view level, std::string_view message, const Json& extra = {}) const;

  Path project_dir_;
  std::string tag_;
};

/// ['auth', 'orders']
std::string listed(const std::vector<std::string>& names);
/// The same of an object's keys.
std::string listed_keys(const Json& object);

}  // namespace quorvin::pipeline
