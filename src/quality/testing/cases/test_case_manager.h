#pragma once

#include "core/projects/registry.h"
#include "quality/testing/cases/record_file.h"

namespace quorvin::quality {

inline constexpr const char* DEFAULT_GROUP_COLOR = "#3B82F6";

/// What is empty or none doesn't apply.
struct CaseFilter {
  std::string module;
  std::string priority;
  std::string status;
  std::optional<bool> automated;
};

enum class GroupChange { done, no_source, no_target, same_group };

/// A project's hand-written test cases, with their groups, plans and scripts. The object holds no content, so make one
/// where needed. Each operation is one step for all threads; a damaged file makes it throw.
class TestCaseManager {
 public:
  explicit TestCaseManager(const core::Project& project);

  /// Makes one step of all that its holder does.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> lock() const { return lock_file(testing_dir_); }

  const RecordFile& case_file() const { return cases_; }
  const RecordFile& group_file() const { return groups_; }

  Records get_test_cases(const CaseFilter& filter = {}) const;
  std::optional<Json> get_test_case(const Json& id) const { return cases_.find(id); }
  /// In that order, without those that don't exist.
  Records get_named_cases(const std::vector<Json>& ids) const;
  bool has_existing_cases() const { return !cases_.load().empty(); }
  Json create_test_case(Json test_case) const;
  std::optional<Json> update_test_case(const Json& id, const Json& members) const;
  bool delete_test_case(const Json& id) const;

  /// With its file; its cases no longer count as automated.
  bool delete_test_script(const Json& id) const;

  /// By their order, each with the current number of its cases.
  Records get_test_groups() const;
  std::optional<Json> get_test_group(const Json& id) const;
  Json create_test_group(Json group) const;
  bool update_test_group(const Json& id, const Json& members) const;
  /// Its cases move to the target, or with an empty one out of all groups.
  GroupChange delete_test_group(const Json& id, const Json& target_id) const;
  GroupChange merge_test_groups(const Json& source_id, const Json& target_id) const;
  void reorder_test_groups(const std::vector<Json>& ids) const;
  /// With an empty target, out of all groups. False, and nothing moves, when there is no such group.
  bool move_cases(const std::vector<Json>& case_ids, const Json& target_id) const;

  /// The newest first.
  Records get_test_plans() const { return plans_.load(); }
  std::optional<Json> get_test_plan(const Json& id) const { return plans_.find(id); }
  /// With those of its cases that still exist, as "test_cases".
  std::optional<Json> get_plan_with_cases(const Json& id) const;
  Json create_test_plan(Json plan) const;
  bool delete_test_plan(const Json& id) const { return plans_.remove(id); }

  /// {last_full_generation, modules}: what the code was like when tests were last generated for it.
  Json get_metadata() const;
  /// The keys of the modules that differ from that.
  std::vector<std::string> get_changed_modules() const;

 private:
  void update_test_cases(const std::vector<Json>& ids, const Json& members) const;

  const Path project_dir_;
  const Path testing_dir_;
  const Path generated_tests_dir_;
  const RecordFile cases_{testing_dir_ / "test-cases.json", "test_cases"};
  const RecordFile groups_{testing_dir_ / "test-groups.json", "test_groups"};
  const RecordFile plans_{testing_dir_ / "test-plans.json", "test_plans"};
  const RecordFile scripts_{testing_dir_ / "test-scripts.json", "test_scripts"};
};

}  // namespace quorvin::quality
