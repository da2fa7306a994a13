#include "runtime/toolchain/report.h"

#include <algorithm>
#include <array>

#include "runtime/install/plans.h"

namespace quorvin::runtime {
namespace {

constexpr std::array STATUS_NAMES = {"ok", "missing", "check_failed", "version_too_low"};
constexpr std::array PLATFORM_NAMES = {"Windows", "macOS", "Linux"};

struct Tally {
  int total = 0;
  int ok = 0;
};

Json describe(const std::vector<InstallHint>& hints) {
  Json described = Json::array();
  for (const auto& [label, command, url] : hints) {
    described.push_back(url.empty() ? Json{{"label", label}, {"command", command}}
                                    : Json{{"label", label}, {"url", url}});
  }
  return described;
}

Json describe(const RuntimeCheckReport::Entry& entry, const RuntimeCheckReport& report) {
  const auto& [dependency, found] = entry;
  const auto plan = get_plan(install_plans(report.platform), dependency.id);
  const auto missing = plan ? report.missing_among(plan->prereq_dep_ids) : std::vector<std::string>();
  return {{"id", dependency.id},
          {"name", dependency.name},
          {"required", dependency.required},
          {"description", dependency.description},
          {"status", STATUS_NAMES[static_cast<int>(found.status)]},
          {"version", found.version},
          {"error", found.error},
          {"install", describe(dependency.install)},
          {"help_url", dependency.help_url},
          {"auto_installable", plan && !found.ok() && missing.empty()},
          {"install_plan_id", plan ? Json(plan->dep_id) : Json()},
          {"missing_prerequisites", missing}};
}

}  // namespace

bool RuntimeCheckReport::is_ok(std::string_view id) const {
  return std::ranges::any_of(entries,
                             [&](const Entry& entry) { return entry.dependency.id == id && entry.found.ok(); });
}

std::vector<std::string> RuntimeCheckReport::missing_among(std::vector<std::string> ids) const {
  std::erase_if(ids, [&](const std::string& id) { return is_ok(id); });
  return ids;
}

void to_json(Json& json, const RuntimeCheckReport& report) {
  Json dependencies = Json::array();
  Tally required, optional;
  for (const auto& entry : report.entries) {
    dependencies.push_back(describe(entry, report));
    Tally& tally = entry.dependency.required ? required : optional;
    ++tally.total;
    if (entry.found.ok()) ++tally.ok;
  }
  json = {{"platform", PLATFORM_NAMES[static_cast<int>(report.platform)]},
          {"ready", required.ok == required.total},
          {"dependencies", dependencies},
          {"summary",
           {{"required_total", required.total},
            {"required_ok", required.ok},
            {"optional_total", optional.total},
            {"optional_ok", optional.ok}}}};
}

}  // namespace quorvin::runtime
