#include "pipeline/stores/bug_reports.h"

#include <algorithm>
#include <array>

#include "base/store.h"
#include "base/text.h"
#include "base/time.h"
#include "core/locations.h"
#include "core/logging/logger.h"

namespace quorvin::pipeline {
namespace {

constexpr core::Logger logger("backend.utils.bug_data");

constexpr std::array<std::string_view, 8> STATUS_NAMES = {"pending", "analyzing", "analyzed", "queued_for_fix",
                                                          "fixing",  "fixed",     "failed",   "cancelled"};

/// The file's content, and its lock for as long as this exists.
class ReportFile {
 public:
  explicit ReportFile(const Path& project_dir)
      : store_(bug_reports_path(project_dir), Json::object(), JsonStore::IfDamaged::fail),
        lock_(lock_file(store_.file())) {
    try {
      document_ = store_.load();
      damaged_ = json::is_set(document_, "reports") && !document_["reports"].is_array();
    } catch (const std::runtime_error& error) {
      logger.error("加载 bug-reports.json 失败: {}", error.what());
      damaged_ = true;
    }
  }

  Json::array_t& reports() { return json::ensure_array(document_, "reports").get_ref<Json::array_t&>(); }

  Json* find(std::string_view id) {
    const auto found = std::ranges::find_if(reports(), [&](const Json& report) { return has_id(report, id); });
    return found == reports().end() ? nullptr : &*found;
  }

  bool remove(std::string_view id) {
    return std::erase_if(reports(), [&](const Json& report) { return has_id(report, id); }) > 0;
  }

  void save() const {
    if (damaged_) fs::rename(store_.file(), Path(store_.file()) += ".bak");
    store_.save(document_);
  }

 private:
  static bool has_id(const Json& report, std::string_view id) { return json::as_text(json::at(report, "id")) == id; }

  const JsonStore store_;
  const std::unique_lock<std::recursive_mutex> lock_;
  Json document_;
  bool damaged_ = false;
};

std::string next_bug_id(const Json::array_t& reports) {
  const std::string prefix = time::local("bug_%Y%m%d_");
  std::int64_t largest = 0;
  for (const Json& report : reports) {
    const std::string id = json::text(report, "id");
    if (id.starts_with(prefix)) largest = std::max(largest, text::parse_integer(id.substr(prefix.size())).value_or(0));
  }
  return fmt::format("{}{:03}", prefix, largest + 1);
}

}  // namespace

std::string_view to_string(BugStatus status) {
  return STATUS_NAMES.at(static_cast<std::size_t>(status));
}

void to_json(Json& json, const BugReport& report) {
  json = report.record();
}

Path bug_reports_path(const Path& project_dir) {
  return core::hidden_dir(project_dir) / "bug-reports.json";
}

std::vector<BugReport> load_bug_reports(const Path& project_dir) {
  ReportFile file(project_dir);
  std::vector<BugReport> reports;
  for (Json& record : file.reports()) {
    if (record.is_object()) reports.emplace_back(std::move(record));
  }
  return reports;
}

std::vector<BugReport> list_bug_reports(const Path& project_dir, const BugFilter& filter) {
  std::vector<BugReport> reports = load_bug_reports(project_dir);
  std::erase_if(reports, [&](const BugReport& report) {
    return (filter.source && report.source() != filter.source) || (filter.status && report.status() != filter.status);
  });
  std::ranges::stable_sort(reports, std::greater(), &BugReport::created_at);
  return reports;
}

std::optional<BugReport> get_bug_report(const Path& project_dir, std::string_view id) {
  ReportFile file(project_dir);
  const Json* record = file.find(id);
  return record ? std::optional(BugReport(*record)) : std::nullopt;
}

BugReport create_bug_report(const Path& project_dir, const NewBugReport& report) {
  ReportFile file(project_dir);
  const std::string now = time::utc_iso();
  const Json record = {{"id", next_bug_id(file.reports())},
                       {"source", report.source},
                       {"title", report.title},
                       {"description", report.description},
                       {"screenshots", report.screenshots},
                       {"status", to_string(BugStatus::pending)},
                       {"fix_mode", report.fix_mode},
                       {"scheduled_at", report.scheduled_at},
                       {"ai_analysis", nullptr},
                       {"feature_id", nullptr},
                       {"created_at", now},
                       {"updated_at", now}};
  file.reports().push_back(record);
  file.save();
  return BugReport(record);
}

std::optional<BugReport> update_bug_report(const Path& project_dir, std::string_view id, const Json& members,
                                           const std::function<bool(const BugReport&)>& only_if) {
  ReportFile file(project_dir);
  Json* record = file.find(id);
  if (!record || (only_if && !only_if(BugReport(*record)))) return std::nullopt;
  record->update(json::as_object(members));
  (*record)["updated_at"] = time::utc_iso();
  file.save();
  return BugReport(*record);
}

std::optional<BugReport> set_bug_status(const Path& project_dir, std::string_view id, BugStatus status,
                                        std::optional<BugStatus> from) {
  return update_bug_report(project_dir, id, {{"status", to_string(status)}},
                           [&](const BugReport& report) { return !from || report.is(*from); });
}

bool delete_bug_report(const Path& project_dir, std::string_view id) {
  ReportFile file(project_dir);
  if (!file.remove(id)) return false;
  file.save();
  return true;
}

}  // namespace quorvin::pipeline
