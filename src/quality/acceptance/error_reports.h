#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

// The errors that a project's tester has reported. Each function is one step under the file's lock; to make several
// calls one step, hold lock_file(error_reports_path()). A damaged file reads as empty; the writers throw, and leave it.
namespace quorvin::quality {

enum class ErrorStatus { pending, analyzing, analyzed, queued_for_fix, fixing, fixed, failed };

std::string_view to_string(ErrorStatus status);

/// One report. The acceptance chat may edit these too, so any member may be missing or of any type.
class ErrorReport {
 public:
  explicit ErrorReport(Json record) : record_(std::move(record)) {}

  const Json& record() const { return record_; }

  std::string id() const { return json::text(record_, "id"); }
  std::string status() const { return json::text(record_, "status"); }
  bool is(ErrorStatus wanted) const { return status() == to_string(wanted); }
  std::string step_description() const { return json::display(record_, "step_description"); }
  std::string user_description() const { return json::display(record_, "user_description"); }
  /// An object once the report is analysed; before and after that, a remark.
  const Json& ai_analysis() const { return json::at(record_, "ai_analysis"); }
  std::string created_at() const { return json::text(record_, "created_at"); }

 private:
  Json record_;
};

void to_json(Json& json, const ErrorReport& report);

struct NewErrorReport {
  std::string module_id;
  std::string sub_module_id;
  std::string step_id;
  std::string step_description;
  std::string error_type;
  std::string user_description;
  std::optional<std::string> error_logs;
};

Path error_reports_path(const Path& project_dir);

/// The oldest first. An empty `status` gives all.
std::vector<ErrorReport> load_error_reports(const Path& project_dir, std::string_view status = "");
/// All of them; throws for a damaged file.
std::vector<ErrorReport> load_error_reports_strictly(const Path& project_dir);
/// Throws NotFound.
ErrorReport require_error_report(const Path& project_dir, std::string_view error_id);
/// The one that has waited longest for its analysis.
std::optional<ErrorReport> get_next_pending_error(const Path& project_dir);
/// {fixed_errors, pending_errors, total_errors, fixed_count, pending_count}
Json get_error_summary(const Path& project_dir);

/// Returns its id.
std::string save_error_report(const Path& project_dir, const NewErrorReport& report);

// These two throw NotFound when there is no such report.
void update_error_status(const Path& project_dir, std::string_view error_id, ErrorStatus status,
                         const Json& further_members = {});
void update_error_analysis(const Path& project_dir, std::string_view error_id, const Json& analysis);

/// Stores the image under the report's id and a running number, also when there is no such report, and returns its path
/// within the uat folder. Throws Refused when that would lead elsewhere.
std::string add_screenshot(const Path& project_dir, std::string_view error_id, std::string_view uploaded_name,
                           std::string_view image);

}  // namespace quorvin::quality
