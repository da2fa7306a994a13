#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"

namespace quorvin::pipeline {

using FeatureId = std::int64_t;
using FeatureIds = std::set<FeatureId>;

/// Only bug tasks are ever blocked.
enum class FeatureStatus { pending, in_progress, completed, blocked };

/// An integer, or a text that spells one.
std::optional<FeatureId> as_feature_id(const Json& value);

/// One record of the feature list or the bug-task list. The coding CLI writes these too, so any member may be missing
/// or of any type, and those that we don't know are kept in their order.
class Feature {
 public:
  /// `record` is an object.
  explicit Feature(Json record) : record_(std::move(record)) {}

  const Json& record() const { return record_; }

  /// 0 when it has none.
  FeatureId id() const { return as_feature_id(json::at(record_, "id")).value_or(0); }
  std::string description() const { return json::display(record_, "description"); }
  std::string category(std::string_view fallback = "") const { return json::text(record_, "category", fallback); }
  /// A number, or a text such as "P0".
  Json priority(Json fallback = {}) const { return json::value_or(record_, "priority", std::move(fallback)); }
  /// An array, as written; read its items with as_feature_id().
  const Json& depends_on() const { return json::array(record_, "depends_on"); }
  const Json& steps() const { return json::array(record_, "steps"); }
  /// None when absent or null. "" and "unassigned" count as domains.
  std::optional<std::string> milestone_domain() const;
  /// The coding CLI's session to resume; empty for a new one.
  std::string session_id() const { return json::text(record_, "session_id"); }
  /// Of a bug task: the report that it fixes.
  std::string bug_id() const { return json::text(record_, "bug_id"); }

  /// This alone says whether the feature is complete.
  bool passes() const { return json::at(record_, "passes") == true; }
  /// Pending when absent or unknown.
  FeatureStatus status() const;

  void set(const std::string& member, Json value) { record_[member] = std::move(value); }
  /// Only when it is absent: null and "" stay.
  void set_default(const std::string& member, Json value) { record_.emplace(member, std::move(value)); }
  void erase(const std::string& member) { record_.erase(member); }
  void set_status(FeatureStatus status);
  /// Sets `passes`, the status and, unless it has one, `completed_at`.
  void complete();

  bool operator==(const Feature&) const = default;

 private:
  Json record_;
};

void to_json(Json& json, const Feature& feature);

using Features = std::vector<Feature>;

/// The features of a document in any form that a feature list may have.
Features features_in(Json document);

/// The first with that id, or null.
const Feature* find_feature(const Features& features, FeatureId id);
Feature* find_feature(Features& features, FeatureId id);

/// The largest id plus one.
FeatureId next_feature_id(const Features& features);

std::int64_t count_passing(const Features& features);
FeatureIds completed_ids(const Features& features);

}  // namespace quorvin::pipeline
