#include <set>

#include "base/files.h"
#include "chat/windows/window_manager.h"
#include "core/locations.h"

namespace quorvin::chat {
namespace {

constexpr const char* REPORTED_FIELDS[] = {"title",      "state",           "is_active",
                                           "session_id", "last_runner_pid", "last_active_at",
                                           "updated_at", "suspend_reason",  "last_error"};

/// Links are not followed, and a folder that can't be read hides only what is in it.
std::set<Path> find_project_folders(std::vector<Path> unvisited, const std::stop_token& stop) {
  std::set<Path> projects;
  while (!unvisited.empty() && !stop.stop_requested()) {
    const Path folder = std::move(unvisited.back());
    unvisited.pop_back();
    const Path hidden = core::hidden_dir(folder);
    std::error_code error;
    for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
      std::error_code ignored;
      if (entry->is_symlink(ignored) || !entry->is_directory(ignored)) continue;
      if (entry->path() == hidden) projects.insert(folder);
      unvisited.push_back(entry->path());
    }
  }
  return projects;
}

Json row_of(const Path& project_dir, std::string_view module, const Json& record) {
  Json row = {{"project_dir", project_dir}, {"module", module}, {"window_id", json::at(record, "id")}};
  for (const char* field : REPORTED_FIELDS) row[field] = json::at(record, field);
  return row;
}

}  // namespace

Json WindowManager::snapshot_windows(const std::stop_token& stop) const {
  const std::set<Path> projects = find_project_folders({os::home_dir(), os::temp_dir()}, stop);
  const std::vector<Live> sessions = live_sessions();
  Json rows = Json::array();
  for (const Path& project_dir : projects) {
    for (const Path& folder : files::list_folders(core::hidden_dir(project_dir))) {
      const std::string module = to_utf8(folder.filename());
      const Json index = WindowStore(project_dir, module).load();
      for (const Json& record : json::array(index, "windows")) {
        Json row = row_of(project_dir, module, record);
        for (const auto& [window, session] : sessions) {
          if (window.chat.project_dir != project_dir || window.chat.module != module) continue;
          if (window.id == json::text(record, "id")) row["last_runner_pid"] = session->pid();
        }
        rows.push_back(std::move(row));
      }
    }
  }
  return rows;
}

}  // namespace quorvin::chat
