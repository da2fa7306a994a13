#include "core/logging/global_logs.h"

#include <algorithm>

#include "base/files.h"
#include "core/logging/log_folder.h"
#include "core/logging/log_tail.h"
#include "core/logging/traces.h"

namespace quorvin::core {
namespace {

constexpr std::size_t MAX_TRACES = 60;
constexpr std::int64_t MAX_EVENTS_PER_TRACE = 400;

Json describe_log(const Path& file, std::int64_t lines) {
  return {{"path", file}, {"exists", files::exists(file)}, {"content", read_text_tail(file, lines)}};
}

/// Clears one thing after the other, whatever fails.
struct Clearing {
  /// The file is cut rather than replaced, because its writer holds it open.
  void empty_file(const Path& file) {
    const std::string name = to_utf8(file.filename());
    try {
      os::append_to_file(file, "");
      fs::resize_file(file, 0);
      cleared.push_back(name);
    } catch (const std::system_error& error) {
      errors.push_back(name + ": " + error.what());
    }
  }

  void delete_traces(const Path& folder) {
    if (!files::exists(folder)) return;
    try {
      for (const Path& file : files::list_recursively(folder)) {
        if (file.extension() == ".jsonl") fs::remove(file);
      }
      cleared.emplace_back("traces/*.jsonl");
    } catch (const std::system_error& error) {
      errors.push_back(fmt::format("traces: {}", error.what()));
    }
  }

  std::vector<std::string> cleared;
  std::vector<std::string> errors;
};

}  // namespace

Json get_global_logs(std::int64_t lines) {
  const Path folder = log_folder();
  return {{"log_dir", folder},
          {"traces", list_recent_traces(MAX_TRACES, std::clamp<std::int64_t>(lines, 0, MAX_EVENTS_PER_TRACE))},
          {"files",
           {{APP_LOG, describe_log(folder / APP_LOG, lines)}, {HOST_LOG, describe_log(folder / HOST_LOG, lines)}}}};
}

Json clear_global_logs(std::string_view target) {
  const bool backend = target == "all" || target == "backend";
  const bool host = target == "all" || target == "host";
  if (!backend && !host) return {{"ok", false}, {"error", fmt::format("不支持的清空目标: {}", target)}};

  const Path folder = log_folder();
  Clearing clearing;
  if (backend) clearing.empty_file(folder / APP_LOG);
  if (host) clearing.empty_file(folder / HOST_LOG);
  if (backend) clearing.delete_traces(traces_folder());
  return {
      {"ok", clearing.errors.empty()}, {"cleared", clearing.cleared}, {"errors", clearing.errors}, {"log_dir", folder}};
}

}  // namespace quorvin::core
