#pragma once

#include "quality/testing/cases/test_case_manager.h"

namespace quorvin::quality {

struct Deduplication {
  std::size_t duplicates_found = 0;  ///< Names that several groups had.
  std::size_t cases_updated = 0;
  std::size_t original_groups = 0;
  std::size_t final_groups = 0;

  std::size_t groups_deleted() const { return original_groups - final_groups; }
};

void to_json(Json& json, const Deduplication& counts);

/// Merges the groups of each name into the first of them, and tells of that on standard output. Throws unless there is
/// a file of groups and one of cases.
Deduplication deduplicate_groups(const TestCaseManager& store);

}  // namespace quorvin::quality
