#include "pipeline/stores/milestone_status.h"

#include "base/store.h"
#include "core/locations.h"

namespace quorvin::pipeline {
namespace {

JsonStore store_of(const Path& project_dir) {
  const Json empty = {{"passed_domains", Json::array()}, {"pending_review_domain", nullptr}};
  return {milestone_status_path(project_dir), empty, JsonStore::IfDamaged::read_empty};
}

Domains passed_in(const Json& status) {
  const auto domains = json::texts(json::at(status, "passed_domains"));
  return {domains.begin(), domains.end()};
}

}  // namespace

Path milestone_status_path(const Path& project_dir) {
  return core::hidden_dir(project_dir) / "milestone-status.json";
}

Domains get_passed_domains(const Path& project_dir) {
  return passed_in(store_of(project_dir).load());
}

void mark_milestone_passed(const Path& project_dir, const std::string& domain) {
  store_of(project_dir).update([&](Json& status) {
    if (!passed_in(status).contains(domain)) json::ensure_array(status, "passed_domains").push_back(domain);
    status["pending_review_domain"] = nullptr;
  });
}

void set_pending_review(const Path& project_dir, const std::string& domain) {
  store_of(project_dir).update([&](Json& status) { status["pending_review_domain"] = domain; });
}

}  // namespace quorvin::pipeline
