#include "projects/diagnostics/diagnostics.h"

#include "base/files.h"
#include "base/json_choice.h"
#include "base/time.h"
#include "base/zip.h"
#include "core/logging/global_logs.h"
#include "core/logging/log_folder.h"
#include "projects/diagnostics/known_secrets.h"

namespace quorvin::projects {
namespace {

constexpr std::int64_t SNAPSHOT_LINES = 200;
constexpr std::int64_t BUNDLE_LINES = 800;

Path export_folder() {
  for (const Path& parent : {os::home_dir() / "Downloads", os::home_dir() / "Desktop", os::temp_dir()}) {
    Path folder = parent / "Quorvin" / "diagnostics";
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error) return folder;
  }
  return fs::current_path() / "diagnostics";
}

std::vector<zip::Entry> bundle_entries(const Json& snapshot) {
  const Json logs = core::get_global_logs(BUNDLE_LINES);
  std::vector<zip::Entry> entries = {{"diagnostics/summary.json", json::pretty(snapshot)}};
  for (const char* name : {core::APP_LOG, core::HOST_LOG}) {
    entries.push_back({fmt::format("logs/{}", name), json::text(json::at(logs, {"files", name}), "content")});
  }
  for (const Json& trace : json::array(logs, "traces")) {
    entries.push_back(
        {fmt::format("traces/{}.json", json::first_set(trace, {"trace_id"}, "unknown")), json::pretty(trace)});
  }
  return entries;
}

}  // namespace

Json Diagnostics::get_processes(const std::stop_token& stop) const {
  return {{"ts", time::utc_millis()}, {"tasks", tasks_.snapshot_tasks()}, {"windows", windows_.snapshot_windows(stop)}};
}

Json Diagnostics::get_diagnostics(const std::stop_token& stop) const {
  const Json logs = core::get_global_logs(SNAPSHOT_LINES);
  return {{"ts", time::utc_millis()},
          {"log_dir", json::at(logs, "log_dir")},
          {"recent_traces", json::at(logs, "traces")},
          {"processes", get_processes(stop)}};
}

Json Diagnostics::export_diagnostics(const std::stop_token& stop) const {
  auto entries = bundle_entries(get_diagnostics(stop));
  // Quorvin logs no secret, but the traces hold whatever an agent has printed, such as its environment.
  const KnownSecrets secrets(config_);
  for (zip::Entry& entry : entries) entry.content = secrets.mask(std::move(entry.content));

  const Path folder = export_folder();
  const Path file = folder / time::utc("quorvin-diagnostics-%Y%m%dT%H%M%SZ.zip");
  os::replace_file(file, zip::write(entries));
  return {{"ok", true}, {"path", file}, {"directory", folder}, {"ts", time::utc_millis()}};
}

}  // namespace quorvin::projects
