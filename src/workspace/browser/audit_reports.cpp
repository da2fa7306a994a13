#include "workspace/browser/audit_reports.h"

#include <algorithm>

#include "base/text.h"
#include "base/time.h"
#include "core/locations.h"

namespace quorvin::workspace {
namespace {

constexpr std::size_t MIN_SUMMARY_LENGTH = 11;
constexpr std::size_t MAX_SUMMARY_LENGTH = 100;

std::string summary_of(std::string_view report) {
  for (const std::string& untrimmed : text::lines(report)) {
    const std::string line = text::trim(untrimmed);
    if (!line.starts_with('#') && text::length(line) >= MIN_SUMMARY_LENGTH)
      return text::first(line, MAX_SUMMARY_LENGTH);
  }
  return "审计报告";
}

std::int64_t modified_at(const Path& file) {
  return std::chrono::system_clock::to_time_t(time::modified(file).value_or(TimePoint()));
}

}  // namespace

void to_json(Json& json, const AuditReport& report) {
  json = {{"id", report.id}, {"created_at", report.created_at}, {"summary", report.summary}, {"path", report.path}};
}

std::vector<AuditReport> list_audit_reports(const Path& project_dir) {
  std::vector<AuditReport> reports;
  for (const Path& file : files::list(core::hidden_dir(project_dir) / "audit")) {
    if (file.extension() != ".md" || !files::is_file(file)) continue;
    const std::string id = to_utf8(file.stem());
    reports.push_back({.id = id,
                       .created_at = text::parse_integer(id).value_or(modified_at(file)),
                       .summary = summary_of(files::try_read_text(file).value_or("")),
                       .path = file});
  }
  std::ranges::reverse(reports);
  return reports;
}

}  // namespace quorvin::workspace
