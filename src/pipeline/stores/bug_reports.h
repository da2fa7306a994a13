#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

// A project's bug-reports.json. Each function is one step under the file's lock; to make several calls one step, hold
// lock_file(bug_reports_path()). A damaged file reads as empty, and becomes bug-reports.json.bak before it is replaced.
namespace quorvin::pipeline {

enum class BugStatus { pending, analyzing, analyzed, queued_for_fix, fixing, fixed, failed, cancelled };

std::string_view to_string(BugStatus status);

/// One report. Members that we don't know are kept in their order.
class BugReport {
 public:
  /// `record` is an object.
  explicit BugReport(Json record) : record_(std::move(record)) {}

  const Json& record() const { return record_; }

  std::string id() const { return json::text(record_, "id"); }
  std::string source() const { return json::text(record_, "source"); }
  std::string title() const { return json::display(record_, "title"); }
  std::string description() const { return json::display(record_, "description"); }
  std::string status() const { return json::text(record_, "status"); }
  bool is(BugStatus wanted) const { return status() == to_string(wanted); }
  std::string fix_mode() const { return json::text(record_, "fix_mode"); }
  std::string scheduled_at() const { return json::text(record_, "scheduled_at"); }
  const Json& ai_analysis() const { return json::at(record_, "ai_analysis"); }
  /// The id of the bug task or the feature that fixes it; empty without one.
  std::string feature_id() const { return json::display(record_, "feature_id"); }
  std::string created_at() const { return json::text(record_, "created_at"); }

 private:
  Json record_;
};

void to_json(Json& json, const BugReport& report);

struct NewBugReport {
  std::string source;
  std::string title;
  std::string description;
  std::string fix_mode = "immediate";
  std::optional<std::string> scheduled_at;
  std::vector<std::string> screenshots;
};

/// What is not given doesn't filter.
struct BugFilter {
  std::optional<std::string_view> source;
  std::optional<std::string_view> status;
};

Path bug_reports_path(const Path& project_dir);

/// In the file's order.
std::vector<BugReport> load_bug_reports(const Path& project_dir);
/// The newest first.
std::vector<BugReport> list_bug_reports(const Path& project_dir, const BugFilter& filter = {});
std::optional<BugReport> get_bug_report(const Path& project_dir, std::string_view id);

BugReport create_bug_report(const Path& project_dir, const NewBugReport& report);

/// Sets these members and `updated_at`. None, and nothing is written, when there is no such report or `only_if` refuses
/// it.
std::optional<BugReport> update_bug_report(const Path& project_dir, std::string_view id, const Json& members,
                                           const std::function<bool(const BugReport&)>& only_if = {});
/// The same for the status alone; with `from`, only of a report that has that status.
std::optional<BugReport> set_bug_status(const Path& project_dir, std::string_view id, BugStatus status,
                                        std::optional<BugStatus> from = {});

/// False when there is no such report.
bool delete_bug_report(const Path& project_dir, std::string_view id);

}  // namespace quorvin::pipeline
