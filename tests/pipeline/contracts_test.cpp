#include "pipeline/verification/contracts/contracts.h"

#include "support/testing.h"

namespace quorvin::pipeline {
namespace {

using Lines = std::vector<std::string>;

ContractResult validate(const char* name, std::string_view content) {
  return ContractRegistry().validate_file(test::write_file(test::sandbox().root() / name, content));
}

/// "RULE location" of each.
Lines summary(const std::vector<ContractViolation>& violations) {
  Lines lines;
  for (const auto& violation : violations) lines.push_back(violation.rule_id + " " + violation.location.value_or("-"));
  return lines;
}

/// Each of these is completed to a sound feature.
ContractResult validate_features(const Json& partial_features) {
  const Json sound = R"({"id": 1, "description": "d", "steps": ["s"], "category": "api", "priority": "P1",
                         "depends_on": [], "passes": false})"_j;
  Json features = Json::array();
  for (const Json& partial : partial_features) features.emplace_back(sound).update(partial);
  return validate("feature-list.json", json::compact(features));
}

TEST(Contracts, FeatureListRules) {
  const std::pair<const char*, Lines> cases[] = {
      {R"([{"depends_on": [2, 3]}, {"id": 2, "depends_on": [3]}, {"id": 3}])", {}},
      {R"([{"depends_on": [2]}, {"id": 2, "depends_on": [1]}])", {"CIRCULAR_DEPENDENCY -"}},
      {R"([{"depends_on": [1, "1"]}])", {"CIRCULAR_DEPENDENCY -", "DEPENDENCY_NOT_FOUND features[0].depends_on"}},
      {R"([{"milestone_domain": "A"}, {}])",
       {"DUPLICATE_ID features[1].id", "MISSING_MILESTONE_DOMAIN features[1] (id=1)"}},
      {R"([{"depends_on": null, "steps": []}, {"id": 2, "steps": "do it", "category": "ui"}])",
       {"DEPENDS_ON_TYPE features[0].depends_on", "STEPS_EMPTY features[0].steps", "STEPS_TYPE features[1].steps",
        "CATEGORY_INVALID features[1].category"}},
  };
  for (const auto& [features, expected] : cases) {
    EXPECT_EQ(summary(validate_features(json::parse(features)).violations), expected) << features;
  }

  const ContractResult warned = validate_features(R"([{"priority": 1}])"_j);
  EXPECT_TRUE(warned.passed());
  EXPECT_EQ(Json(warned.warnings()), R"([{"rule": "PRIORITY_INVALID",
    "message": "priority 值非标准: 1，建议使用 ['P0', 'P1', 'P2']", "location": "features[0].priority"}])"_j);
}

TEST(Contracts, CycleIsFoundAtTheEndOfALongChain) {
  constexpr int LENGTH = 20'000;
  Json chain = Json::array();
  for (int id = 0; id < LENGTH; ++id) chain.push_back({{"id", id}, {"depends_on", {(id + 1) % LENGTH}}});
  EXPECT_THAT(summary(validate_features(chain).violations), ElementsAre("CIRCULAR_DEPENDENCY -"));
}

TEST(Contracts, UnreadableFileIsAViolationBehindThoseFoundBefore) {
  EXPECT_THAT(summary(validate("feature-list.json", "{}").errors()), ElementsAre("FEATURE_LIST_TYPE -"));
  EXPECT_THAT(summary(validate("project-meta.json", "{").errors()), ElementsAre("JSON_PARSE_ERROR -"));
  const Lines found = summary(validate("feature-list.json", "[{}, 3]").errors());
  EXPECT_THAT(found, Contains("REQUIRED_FIELD_MISSING features[0] (id=?)").Times(7));
  EXPECT_EQ(found.back(), "VALIDATION_ERROR -");
  EXPECT_TRUE(validate("other.json", "{").passed());
}

TEST(Contracts, ProjectMetaRules) {
  const ContractResult result = validate("project-meta.json", R"({
    "tech_stack": {"frontend": {"framework": "vue"}, "backend": "Go with Redis"},
    "runtime_services": {"frontend": {}, "mq": true}, "directory_structure": {"frontend_root": "ui"},
    "verification": {"build_command": "make", "lint_command": []},
    "milestones": [{"name": "M", "smoke_tests": [{"name": "Login", "path": "/auth", "url": "http://localhost:51730/"},
                                                 {"url": "http://localhost:5173/"}]}, {}]})");
  EXPECT_THAT(
      summary(result.errors()),
      ElementsAre("RUNTIME_SERVICE_TYPE runtime_services.mq", "MILESTONE_1_SCOPE milestones[0].smoke_tests",
                  "MILESTONE_1_SCOPE milestones[0].smoke_tests", "PORT_HARDCODED milestones[0].smoke_tests[1].url",
                  "VERIFICATION_COMMAND_TYPE verification.build_command", "MILESTONE_NO_NAME milestones[1]"));
  EXPECT_THAT(
      summary(result.warnings()),
      ElementsAre("TECH_STACK_INCOMPLETE tech_stack.backend", "RUNTIME_SERVICE_UNKNOWN runtime_services.mq",
                  "RUNTIME_SERVICE_UNDECLARED runtime_services", "RUNTIME_SERVICE_UNDECLARED runtime_services",
                  "MILESTONE_NO_SMOKE_TESTS milestones[1]", "DIRECTORY_STRUCTURE_INCOMPLETE directory_structure"));
  EXPECT_THAT(summary(validate("project-meta.json", R"({"runtime_services": ["redis", 5]})").warnings()),
              ElementsAre("RUNTIME_SERVICE_UNKNOWN runtime_services[1]"));
}

TEST(Contracts, SkillIsJudgedByTheOutputsThatExist) {
  const Path dir = test::sandbox().root();
  test::write_file(dir / ".delvare/feature-list.json", "[]");
  EXPECT_THAT(ContractRegistry().validate_after_skill(dir, "initializer"),
              ElementsAre(testing::Key("feature-list.json")));
  EXPECT_THAT(ContractRegistry().validate_after_skill(dir, "architect"), IsEmpty());
}

}  // namespace
}  // namespace quorvin::pipeline
