#include "quality/testing/cases/group_deduplication.h"

#include <algorithm>
#include <utility>

#include "core/logging/logger.h"

namespace quorvin::quality {
namespace {

/// The groups of one name.
struct Namesakes {
  Json kept;
  std::vector<Json> dropped_ids;
};

/// Groups without a name have nothing in common.
std::vector<Namesakes> by_name(const Records& groups) {
  const auto name_of = [](const Namesakes& bucket) -> const Json& { return json::at(bucket.kept, "name"); };
  std::vector<Namesakes> buckets;
  for (const Json& group : groups) {
    const Json& name = json::at(group, "name");
    const auto bucket = name.is_null() ? buckets.end() : std::ranges::find(buckets, name, name_of);
    if (bucket == buckets.end()) {
      buckets.push_back({.kept = group});
    } else {
      bucket->dropped_ids.push_back(json::at(group, "id"));
    }
  }
  return buckets;
}

std::size_t repoint_cases(Records& cases, const Namesakes& bucket) {
  const Json& kept_id = json::at(bucket.kept, "id");
  std::size_t count = 0;
  for (Json& test_case : cases) {
    const Json& id = json::at(test_case, "group_id");
    if (id.is_null() || id == kept_id || std::ranges::count(bucket.dropped_ids, id) == 0) continue;
    test_case["group_id"] = kept_id;
    test_case["group_name"] = json::at(bucket.kept, "name");
    ++count;
  }
  return count;
}

void print_account(const std::vector<Namesakes>& merged, const Deduplication& counts) {
  if (merged.empty()) return core::print_line("没有发现重复的分组");
  core::print_line(
      fmt::format("发现 {} 个重复的分组名称，共 {} 个分组", merged.size(), merged.size() + counts.groups_deleted()));
  for (const auto& [kept, dropped_ids] : merged) {
    core::print_line(fmt::format("合并分组 '{}': 保留 {}，删除 {}", json::display(kept, "name"),
                                 json::display(kept, "id"), json::spaced(dropped_ids)));
  }
  core::print_line(fmt::format("更新了 {} 个测试用例的分组", counts.cases_updated));
  core::print_line(fmt::format("合并完成: 原有 {} 个分组，现有 {} 个，删除 {} 个", counts.original_groups,
                               counts.final_groups, counts.groups_deleted()));
}

}  // namespace

void to_json(Json& json, const Deduplication& counts) {
  json = {{"duplicates_found", counts.duplicates_found},
          {"groups_deleted", counts.groups_deleted()},
          {"cases_updated", counts.cases_updated},
          {"original_groups", counts.original_groups},
          {"final_groups", counts.final_groups}};
}

Deduplication deduplicate_groups(const TestCaseManager& store) {
  const auto step = store.lock();
  for (const Path& file : {store.group_file().file(), store.case_file().file()}) {
    if (!files::exists(file))
      throw std::system_error(make_error_code(std::errc::no_such_file_or_directory), to_utf8(file));
  }

  Deduplication counts;
  std::vector<Namesakes> merged;
  store.group_file().update([&](Records& groups) {
    counts.original_groups = groups.size();
    for (const Namesakes& bucket : by_name(std::exchange(groups, {}))) {
      groups.push_back(bucket.kept);
      if (!bucket.dropped_ids.empty()) merged.push_back(bucket);
    }
    counts.final_groups = groups.size();
    // The cases are saved first, so that none is ever left in a group that is gone.
    store.case_file().update([&](Records& cases) {
      for (const Namesakes& bucket : merged) counts.cases_updated += repoint_cases(cases, bucket);
    });
  });
  counts.duplicates_found = merged.size();
  print_account(merged, counts);
  return counts;
}

}  // namespace quorvin::quality
