#include "pipeline/stores/milestone_status.h"

#include <algorithm>

#include "base/store.h"
#include "core/locations.h"

namespace quorvin::pipeline {
namespace {

constexpr const char* HELD_BACK = "held_back_domains";

JsonStore store_of(const Path& project_dir) {
  const Json empty = {{"passed_domains", Json::array()}, {"pending_review_domain", nullptr}};
  return {milestone_status_path(project_dir), empty, JsonStore::IfDamaged::read_empty};
}

Domains domains_in(const Json& status, std::string_view key) {
  const auto domains = json::texts(json::array(status, key));
  return {domains.begin(), domains.end()};
}

/// Keeps the list of those held back only while it holds one, so that a file without holds keeps its older shape.
void release_hold(Json& status, const std::string& domain) {
  if (!status.contains(HELD_BACK)) return;
  Json& held = status[HELD_BACK];
  if (held.is_array()) held.erase(std::remove(held.begin(), held.end(), Json(domain)), held.end());
  if (!held.is_array() || held.empty()) status.erase(HELD_BACK);
}

}  // namespace

Path milestone_status_path(const Path& project_dir) {
  return core::hidden_dir(project_dir) / "milestone-status.json";
}

MilestoneStatus load_milestone_status(const Path& project_dir) {
  const Json status = store_of(project_dir).load();
  return {.passed_domains = domains_in(status, "passed_domains"),
          .pending_review_domain = json::as_text(json::at(status, "pending_review_domain")),
          .held_back_domains = domains_in(status, HELD_BACK)};
}

Domains get_passed_domains(const Path& project_dir) {
  return load_milestone_status(project_dir).passed_domains;
}

void mark_milestone_passed(const Path& project_dir, const std::string& domain) {
  store_of(project_dir).update([&](Json& status) {
    if (!domains_in(status, "passed_domains").contains(domain)) {
      json::ensure_array(status, "passed_domains").push_back(domain);
    }
    status["pending_review_domain"] = nullptr;
    release_hold(status, domain);
  });
}

void set_pending_review(const Path& project_dir, const std::string& domain) {
  store_of(project_dir).update([&](Json& status) { status["pending_review_domain"] = domain; });
}

void hold_back_milestones(const Path& project_dir, const Domains& domains) {
  store_of(project_dir).update([&](Json& status) {
    const Domains held = domains_in(status, HELD_BACK);
    for (const std::string& domain : domains) {
      if (!held.contains(domain)) json::ensure_array(status, HELD_BACK).push_back(domain);
    }
  });
}

}  // namespace quorvin::pipeline
