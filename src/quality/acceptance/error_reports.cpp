#include "quality/acceptance/error_reports.h"

#include <algorithm>
#include <array>

#include "base/store.h"
#include "base/time.h"
#include "core/logging/logger.h"
#include "quality/acceptance/uat_dir.h"
#include "quality/refusal.h"

namespace quorvin::quality {
namespace {

constexpr core::Logger logger("backend.utils.uat_data");

constexpr std::array<std::string_view, 7> STATUS_NAMES = {"pending", "analyzing", "analyzed", "queued_for_fix",
                                                          "fixing",  "fixed",     "failed"};

NotFound no_such_report(std::string_view error_id) {
  return NotFound(fmt::format("错误 {} 不存在", error_id));
}

/// The file's content, and its lock for as long as this exists.
class ErrorFile {
 public:
  /// For a damaged file it throws `read_failure`, followed by the cause.
  explicit ErrorFile(const Path& project_dir, std::string_view read_failure = "读取错误报告文件失败")
      : store_(error_reports_path(project_dir), Json::object(), JsonStore::IfDamaged::fail),
        lock_(lock_file(store_.file())) {
    try {
      document_ = store_.load();
      if (json::is_set(document_, "reports") && !document_["reports"].is_array()) {
        throw json::ParseError("\"reports\" is no array");
      }
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(fmt::format("{}: {}", read_failure, error.what()));
    }
  }

  Json& reports() { return json::ensure_array(document_, "reports"); }

  Json* find(std::string_view error_id) {
    for (Json& report : reports()) {
      if (json::as_text(json::at(report, "id")) == error_id) return &report;
    }
    return nullptr;
  }

  Json& require(std::string_view error_id) {
    if (Json* report = find(error_id)) return *report;
    throw files::exists(store_.file()) ? no_such_report(error_id) : NotFound("错误报告文件不存在");
  }

  /// A failure is logged as `write_failure`.
  void save(std::string_view write_failure = "保存错误报告失败") const {
    try {
      store_.save(document_);
    } catch (const std::system_error& error) {
      logger.error("{}: {}", write_failure, error.what());
      throw;
    }
  }

 private:
  const JsonStore store_;
  const std::unique_lock<std::recursive_mutex> lock_;
  Json document_;
};

std::string screenshot_extension(std::string_view uploaded_name) {
  return uploaded_name.empty() ? ".png" : to_utf8(to_path(uploaded_name).extension());
}

}  // namespace

std::string_view to_string(ErrorStatus status) {
  return STATUS_NAMES.at(static_cast<std::size_t>(status));
}

void to_json(Json& json, const ErrorReport& report) {
  json = report.record();
}

Path error_reports_path(const Path& project_dir) {
  return uat_dir(project_dir) / "error-reports.json";
}

std::vector<ErrorReport> load_error_reports_strictly(const Path& project_dir) {
  ErrorFile file(project_dir);
  std::vector<ErrorReport> reports;
  for (Json& record : file.reports()) reports.emplace_back(std::move(record));
  return reports;
}

std::vector<ErrorReport> load_error_reports(const Path& project_dir, std::string_view status) {
  try {
    std::vector<ErrorReport> reports = load_error_reports_strictly(project_dir);
    if (!status.empty()) std::erase_if(reports, [&](const ErrorReport& report) { return report.status() != status; });
    return reports;
  } catch (const std::runtime_error& error) {
    logger.error("加载错误报告失败: {}", error.what());
    return {};
  }
}

ErrorReport require_error_report(const Path& project_dir, std::string_view error_id) {
  const std::vector<ErrorReport> reports = load_error_reports(project_dir);
  const auto found = std::ranges::find(reports, error_id, &ErrorReport::id);
  if (found == reports.end()) throw no_such_report(error_id);
  return *found;
}

std::optional<ErrorReport> get_next_pending_error(const Path& project_dir) {
  const std::vector<ErrorReport> pending = load_error_reports(project_dir, to_string(ErrorStatus::pending));
  if (pending.empty()) return std::nullopt;
  return *std::ranges::min_element(pending, {}, &ErrorReport::created_at);
}

Json get_error_summary(const Path& project_dir) {
  using enum ErrorStatus;
  const std::vector<ErrorReport> reports = load_error_reports(project_dir);
  std::vector<ErrorReport> dealt_with;
  std::vector<ErrorReport> open;
  for (const ErrorReport& report : reports) {
    if (report.is(fixed) || report.is(queued_for_fix)) dealt_with.push_back(report);
    if (report.is(pending) || report.is(analyzing) || report.is(analyzed)) open.push_back(report);
  }
  return {{"fixed_errors", dealt_with},
          {"pending_errors", open},
          {"total_errors", reports.size()},
          {"fixed_count", dealt_with.size()},
          {"pending_count", open.size()}};
}

std::string save_error_report(const Path& project_dir, const NewErrorReport& report) {
  init_uat_dir(project_dir);
  ErrorFile file(project_dir);
  std::string id = fmt::format("ERR_{:03}", file.reports().size() + 1);
  file.reports().push_back({{"module_id", report.module_id},
                            {"sub_module_id", report.sub_module_id},
                            {"step_id", report.step_id},
                            {"step_description", report.step_description},
                            {"error_type", report.error_type},
                            {"user_description", report.user_description},
                            {"error_logs", report.error_logs},
                            {"screenshots", Json::array()},
                            {"id", id},
                            {"created_at", time::local_iso()},
                            {"status", to_string(ErrorStatus::pending)}});
  file.save();
  return id;
}

void update_error_status(const Path& project_dir, std::string_view error_id, ErrorStatus status,
                         const Json& further_members) {
  ErrorFile file(project_dir);
  Json& report = file.require(error_id);
  report["status"] = to_string(status);
  report.update(json::as_object(further_members));
  if (status == ErrorStatus::fixed || status == ErrorStatus::failed) report["fixed_at"] = time::local_iso();
  file.save("更新错误状态失败");
}

void update_error_analysis(const Path& project_dir, std::string_view error_id, const Json& analysis) {
  ErrorFile file(project_dir, "读取错误报告失败");
  file.require(error_id).update(
      {{"status", to_string(ErrorStatus::analyzed)}, {"ai_analysis", analysis}, {"analyzed_at", time::local_iso()}});
  file.save("保存分析结果失败");
}

std::string add_screenshot(const Path& project_dir, std::string_view error_id, std::string_view uploaded_name,
                           std::string_view image) {
  const std::string prefix = fmt::format("{}_", error_id);
  const std::string extension = screenshot_extension(uploaded_name);
  if (!files::is_plain_name(prefix + extension)) throw Refused("非法路径");

  ErrorFile file(project_dir);
  const Path folder = init_uat_dir(project_dir) / SCREENSHOTS_FOLDER;
  auto number = std::ranges::count_if(files::list(folder),
                                      [&](const Path& other) { return to_utf8(other.filename()).starts_with(prefix); });
  std::string name;
  do {  // After one was deleted by hand, the count leads to a name that is taken.
    name = fmt::format("{}{}{}", prefix, ++number, extension);
  } while (!os::create_new_file(folder / to_path(name), image));

  std::string path = fmt::format("{}/{}", SCREENSHOTS_FOLDER, name);
  if (Json* report = file.find(error_id)) json::ensure_array(*report, "screenshots").push_back(path);
  file.save();
  return path;
}

}  // namespace quorvin::quality
