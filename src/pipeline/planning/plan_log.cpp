#include "pipeline/planning/plan_log.h"

#include "base/text.h"
#include "base/time.h"
#include "core/logging/agent_log.h"

namespace quorvin::pipeline {
namespace {

void log_to_server(std::string_view level, const std::string& line) {
  if (level == "debug") return planning_logger.debug("{}", line);
  if (level == "warning") return planning_logger.warning("{}", line);
  if (level == "error") return planning_logger.error("{}", line);
  planning_logger.info("{}", line);
}

}  // namespace

void PlanLog::write(std::string_view level, std::string_view message, const Json& extra) const {
  const std::string line = tagged(message);
  Json entry = {{"timestamp", time::local_iso()}, {"level", level}, {"source", "ProductToDev"}, {"message", line}};
  entry.update(json::as_object(extra));
  try {
    core::write_agent_log(core::agent_log_path(project_dir_), entry);
  } catch (const std::system_error& error) {
    planning_logger.error("写入日志失败: {}", error.what());
  }
  log_to_server(level, line);
}

std::string listed(const std::vector<std::string>& names) {
  return names.empty() ? "[]" : "['" + text::join(names, "', '") + "']";
}

std::string listed_keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& member : json::as_object(object).items()) keys.push_back(member.key());
  return listed(keys);
}

}  // namespace quorvin::pipeline
