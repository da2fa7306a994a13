#include "workspace/product/requirements.h"

#include <algorithm>
#include <array>
#include <map>

#include "base/store.h"
#include "base/text.h"
#include "base/time.h"
#include "core/locations.h"
#include "workspace/product/outcome.h"

namespace quorvin::workspace {
namespace {

constexpr const char* REQUIREMENTS = "requirements";
constexpr std::array IMPACTS = {0.25, 0.5, 1.0, 2.0, 3.0};
constexpr std::size_t SHOWN_DESCRIPTION_LENGTH = 80;

JsonStore pool_store(const Path& project_dir) {
  return {core::hidden_dir(project_dir) / "requirements-pool.json", Json::object(), JsonStore::IfDamaged::fail};
}

std::optional<std::string> refusal_of(const NewRequirement& requirement) {
  if (std::ranges::find(IMPACTS, requirement.impact) == IMPACTS.end()) {
    return fmt::format("❌ 无效的影响程度: {}。有效值: 0.25, 0.5, 1, 2, 3", json::display(requirement.impact));
  }
  if (!(requirement.confidence >= 0 && requirement.confidence <= 1)) {
    return fmt::format("❌ 无效的信心度: {}。有效范围: 0-1", json::display(requirement.confidence));
  }
  if (!(requirement.effort > 0)) {
    return fmt::format("❌ 无效的工作量: {}。必须大于 0", json::display(requirement.effort));
  }
  return std::nullopt;
}

std::int64_t next_id(const Json& records) {
  std::int64_t largest = 0;
  for (const Json& record : records) largest = std::max(largest, json::integer(record, "id"));
  if (largest == INT64_MAX) throw std::overflow_error("no id is left");
  return largest + 1;
}

Json record_of(const NewRequirement& requirement, std::int64_t id, double score) {
  const std::string now = time::local_iso();
  Json record = {{"id", id},
                 {"title", requirement.title},
                 {"description", requirement.description},
                 {"reach", requirement.reach},
                 {"impact", requirement.impact},
                 {"confidence", requirement.confidence},
                 {"effort", requirement.effort},
                 {"rice_score", score},
                 {"status", "pending"},
                 {"created_at", now},
                 {"updated_at", now}};
  record.update(json::as_object(requirement.metadata));
  return record;
}

void sort_records(std::vector<Json>& records, std::string_view field) {
  const auto key = [&](const Json& record) { return json::value_or(record, field, 0); };
  const bool descending = field == "rice_score";
  std::ranges::stable_sort(
      records, [&](const Json& a, const Json& b) { return descending ? key(b) < key(a) : key(a) < key(b); });
}

std::string_view emoji_of(std::string_view status) {
  static const std::map<std::string_view, std::string_view> EMOJIS = {
      {"pending", "⏳"}, {"in_progress", "🔄"}, {"completed", "✅"}, {"rejected", "❌"}};
  const auto known = EMOJIS.find(status);
  return known == EMOJIS.end() ? "📌" : known->second;
}

std::string listing_entry(const Json& record) {
  const auto field = [&](std::string_view key) { return json::display(record, key); };
  const std::string status = json::display(record, "status", "pending");
  return fmt::format(
      "{} **#{} {}**\n"
      "   RICE: {} (R:{} × I:{} × C:{:.0f}% / E:{})\n"
      "   状态: {}\n"
      "   描述: {}\n\n",
      emoji_of(status), field("id"), field("title"), field("rice_score"), field("reach"), field("impact"),
      json::number(record, "confidence") * 100, field("effort"), status,
      text::shorten(field("description"), SHOWN_DESCRIPTION_LENGTH));
}

}  // namespace

double calculate_rice_score(std::int64_t reach, double impact, double confidence, double effort) {
  return effort <= 0 ? 0 : text::round(static_cast<double>(reach) * impact * confidence / effort, 2);
}

std::string create_requirement(const Path& project_dir, const NewRequirement& requirement) {
  if (const auto refusal = refusal_of(requirement)) return *refusal;
  const double score =
      calculate_rice_score(requirement.reach, requirement.impact, requirement.confidence, requirement.effort);
  return outcome_of("创建需求", [&] {
    return pool_store(project_dir).update([&](Json& pool) {
      Json& records = json::ensure_array(pool, REQUIREMENTS);
      const std::int64_t id = next_id(records);
      records.push_back(record_of(requirement, id, score));
      return fmt::format("✅ 需求已创建: #{} {} (RICE: {})", id, requirement.title, json::display(score));
    });
  });
}

std::string list_requirements(const Path& project_dir, std::string_view status, std::string_view sort_by,
                              std::size_t limit) {
  return outcome_of("列出需求", [&]() -> std::string {
    const JsonStore store = pool_store(project_dir);
    if (!files::exists(store.file())) return "📋 需求池为空";

    const Json pool = store.load();
    std::vector<Json> records;
    for (const Json& record : json::array(pool, REQUIREMENTS)) {
      if (status.empty() || json::text(record, "status") == status) records.push_back(record);
    }
    if (records.empty()) return fmt::format("📋 没有找到 {} 状态的需求", status.empty() ? "任何" : status);

    sort_records(records, sort_by);
    records.resize(std::min(limit, records.size()));
    std::string entries;
    for (const Json& record : records) entries += listing_entry(record);
    return fmt::format("📋 产品需求列表:\n\n{}总计: {} 个需求", entries, records.size());
  });
}

std::string prioritize_requirements(const Path& project_dir) {
  return list_requirements(project_dir, "pending");
}

}  // namespace quorvin::workspace
