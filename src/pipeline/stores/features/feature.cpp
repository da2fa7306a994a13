#include "pipeline/stores/features/feature.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "base/time.h"
#include "core/projects/feature_file.h"

namespace quorvin::pipeline {
namespace {

constexpr std::array<std::string_view, 4> STATUS_NAMES = {"pending", "in_progress", "completed", "blocked"};

auto* first_with_id(auto& features, FeatureId id) {
  const auto found = std::ranges::find(features, id, &Feature::id);
  return found == features.end() ? nullptr : &*found;
}

}  // namespace

std::optional<FeatureId> as_feature_id(const Json& value) {
  return value.is_string() ? text::parse_integer(json::display(value)) : json::as_integer(value);
}

std::optional<std::string> Feature::milestone_domain() const {
  const Json& domain = json::at(record_, "milestone_domain");
  return domain.is_null() ? std::nullopt : std::optional(json::display(domain));
}

FeatureStatus Feature::status() const {
  const auto* const found = std::ranges::find(STATUS_NAMES, json::text(record_, "status"));
  return found == STATUS_NAMES.end() ? FeatureStatus::pending : FeatureStatus(found - STATUS_NAMES.begin());
}

void Feature::set_status(FeatureStatus status) {
  set("status", STATUS_NAMES.at(static_cast<std::size_t>(status)));
}

void Feature::complete() {
  set("passes", true);
  set_status(FeatureStatus::completed);
  if (!json::is_set(record_, "completed_at")) set("completed_at", time::utc_iso());
}

void to_json(Json& json, const Feature& feature) {
  json = feature.record();
}

Features features_in(Json document) {
  Features features;
  for (Json& record : core::features_in(std::move(document))) features.emplace_back(std::move(record));
  return features;
}

const Feature* find_feature(const Features& features, FeatureId id) {
  return first_with_id(features, id);
}

Feature* find_feature(Features& features, FeatureId id) {
  return first_with_id(features, id);
}

FeatureId next_feature_id(const Features& features) {
  FeatureId largest = 0;
  for (const Feature& feature : features) largest = std::max(largest, feature.id());
  return largest + 1;
}

std::int64_t count_passing(const Features& features) {
  return std::ranges::count_if(features, &Feature::passes);
}

FeatureIds completed_ids(const Features& features) {
  FeatureIds ids;
  for (const Feature& feature : features) {
    if (feature.passes()) ids.insert(feature.id());
  }
  return ids;
}

}  // namespace quorvin::pipeline
