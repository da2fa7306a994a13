#include "core/projects/registry.h"

#include "core/locations.h"
#include "core/logging/logger.h"
#include "core/projects/feature_file.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.utils.project_data");

void reset_features_in_progress(const Path& project_dir) {
  const Path file = feature_list_path(project_dir);
  if (!files::exists(file)) return;
  // Parsing every list would hold up the start, and most have nothing to reset: those that can't name the status,
  // which may also be spelt with escapes. A list is only ever replaced whole, so this look needs no lock.
  const std::string text = os::read_file(file);
  if (text.find("in_progress") == text.npos && text.find("\\u") == text.npos) return;
  const auto lock = lock_file(file);
  Json features = load_features(file);
  bool changed = false;
  for (Json& feature : features) {
    if (json::text(feature, "status") != "in_progress") continue;
    feature["status"] = "pending";
    changed = true;
  }
  if (changed) os::replace_file(file, json::pretty(features));
}

}  // namespace

Project project_of_record(const std::string& id, const Json& record) {
  const std::string path = json::text(record, "path");
  if (path.empty()) throw std::runtime_error("the record of project " + id + " has no path");
  return {id, json::text(record, "name"), to_path(path), record};
}

ProjectRegistry::ProjectRegistry() : store_(data_dir() / "projects.json", Json::object(), JsonStore::IfDamaged::fail) {}

std::vector<Project> ProjectRegistry::projects() const {
  const Json records = load_projects();
  std::vector<Project> found;
  for (const auto& [id, record] : records.items()) {
    if (!json::text(record, "path").empty()) found.push_back(project_of_record(id, record));
  }
  return found;
}

std::optional<Project> ProjectRegistry::get_project(const std::string& id) const {
  const Json records = load_projects();
  if (!json::is_set(records, id)) return std::nullopt;
  return project_of_record(id, json::at(records, id));
}

std::optional<std::string> ProjectRegistry::find_id(const Path& project_dir) const {
  try {
    for (const Project& project : projects()) {
      if (project.path.native() == project_dir.native()) return project.id;
    }
  } catch (const std::runtime_error&) {
    // Who asks this way wants to label its work, and can do without.
  }
  return std::nullopt;
}

void ProjectRegistry::cleanup_stale_status() {
  for (const Project& project : projects()) {
    try {
      reset_features_in_progress(project.path);
    } catch (const std::system_error& error) {
      logger.warning("清理项目 {} feature 状态失败: {}", project.id, error.what());
    }
  }
  update([](Json& records) {
    for (Json& record : records) {
      if (record.is_object()) record.erase("status");
    }
  });
}

}  // namespace quorvin::core
