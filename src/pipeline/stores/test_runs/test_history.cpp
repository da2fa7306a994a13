#include "pipeline/stores/test_runs/test_history.h"

#include "base/store.h"
#include "core/locations.h"
#include "core/logging/logger.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.utils.test_report");

constexpr std::size_t MAX_RUNS = 50;

JsonStore history_of(const Path& project_dir) {
  return {get_testing_dir(project_dir) / "test-runs.json", {{"runs", Json::array()}}, JsonStore::IfDamaged::fail};
}

}  // namespace

Path get_testing_dir(const Path& project_dir) {
  Path folder = core::hidden_dir(project_dir) / "testing";
  fs::create_directories(folder);
  return folder;
}

Json load_test_runs(const Path& project_dir) {
  return history_of(project_dir).load();
}

void save_test_run(const Path& project_dir, const Json& run) {
  history_of(project_dir).update([&](Json& history) {
    if (!json::at(history, "runs").is_array()) throw json::ParseError("test-runs.json has no list of runs");
    auto& runs = history["runs"].get_ref<Json::array_t&>();
    runs.insert(runs.begin(), run);
    if (runs.size() > MAX_RUNS) runs.resize(MAX_RUNS);
  });
}

std::optional<Path> persist_test_run_and_report(const Path& project_dir, const Json& run, ReportFormat format) {
  try {
    save_test_run(project_dir, run);
  } catch (const std::runtime_error& error) {
    logger.error("保存测试运行记录失败: {}", error.what());
  }
  return auto_generate_report(project_dir, run, format);
}

}  // namespace quorvin::pipeline
