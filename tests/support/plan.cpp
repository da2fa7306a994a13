#include "support/plan.h"

#include "support/testing.h"

namespace quorvin::test {
namespace {

constexpr const char* COMPLETE_FEATURE = R"sh(
prompt=$(cat)
id=$(echo "$prompt" | sed -n 's/.*正在处理 Feature #\([0-9]*\).*/\1/p')
list=$(echo "$prompt" | sed -n 's/^- Feature 列表: `\(.*\)`$/\1/p')
meet() {{
  echo "$id" >> "$1"
  while [ $(($(wc -l < "$1") % {together})) != 0 ]; do sleep 0.02; done
}}
meet '{root}/features-begun'
flock '{root}' sed -i "/\"id\": $id,/,/\"passes\"/ s/\"passes\": false/\"passes\": true/" "$list"
meet '{root}/features-completed'
)sh";

}  // namespace

Plan::Plan(int feature_count)
    : meta(R"({"tech_stack": {}, "directory_structure": {}, "verification": {}, "milestones": []})"_j) {
  for (int id = 1; id <= feature_count; ++id) {
    features.push_back({{"id", id},
                        {"category", "functional"},
                        {"description", fmt::format("Feature {}", id)},
                        {"priority", "P1"},
                        {"depends_on", Json::array()},
                        {"steps", Json::array({"Try it"})},
                        {"passes", false}});
  }
}

Json& Plan::add_milestone(const std::string& domain, const std::vector<int>& feature_ids) {
  for (const int id : feature_ids) feature(id)["milestone_domain"] = domain;
  Json& milestones = meta["milestones"];
  milestones.push_back({{"id", milestones.size() + 1}, {"domain", domain}, {"name", "The " + domain}});
  return milestones.back();
}

void Plan::write_to(const Path& project_dir) const {
  for (const auto& [name, content] : files()) write_file(project_dir / name, content);
}

CliTurn Plan::as_turn() const {
  CliTurn turn;
  for (const auto& [name, content] : files()) turn.write(name, content);
  return turn;
}

std::vector<std::pair<std::string, std::string>> Plan::files() const {
  return {{".delvare/feature-list.json", json::pretty(features)},
          {".delvare/project-meta.json", json::pretty(meta)},
          {".gitignore", "node_modules\n.env\n__pycache__\n"},
          {"package.json", "{}"}};
}

CliTurn complete_feature(int together) {
  return CliTurn().shell(
      fmt::format(COMPLETE_FEATURE, fmt::arg("root", sandbox().root()), fmt::arg("together", together)));
}

std::vector<int> completed_features() {
  std::vector<int> ids;
  for (const Json& id : read_json_lines(sandbox().root() / "features-completed")) ids.push_back(id.get<int>());
  return ids;
}

}  // namespace quorvin::test
