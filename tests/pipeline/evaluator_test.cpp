#include "pipeline/verification/evaluation/evaluator.h"

#include <future>

#include "support/scripted_model.h"
#include "support/testing.h"

namespace quorvin::pipeline {
namespace {

using test::ModelAnswer;

class EvaluatorTest : public testing::Test {
 protected:
  EvaluatorTest() { model.select_in(config); }

  EvaluationResult evaluate(std::string_view answer) {
    model.enqueue(ModelAnswer::text(answer));
    return evaluator.evaluate_feature(dir, feature, "p1");
  }

  std::string last_prompt() const { return json::text(model.bodies().back()["messages"][0], "content"); }

  const Path dir = test::sandbox().root() / "shop";
  const Feature feature{R"({"id": 4, "description": "Cart", "category": "api", "priority": "P0"})"_j};
  test::ScriptedModel model;
  core::Config config;
  core::Database database;
  core::Pricing pricing{config, database};
  core::UsageDb usage{database, pricing};
  const IndependentEvaluator evaluator{config, usage, {.first_delay = 1ms}};
};

TEST_F(EvaluatorTest, OnlyTheHighestPriorityIsEvaluated) {
  EXPECT_EQ(evaluator.evaluate_feature(dir, Feature(R"({"priority": "P1"})"_j)).points(), 100);
  EXPECT_THAT(model.requests(), IsEmpty());
}

TEST_F(EvaluatorTest, WeakFeatureGetsActionsForItsWeakDimensions) {
  test::write_file(dir / ".delvare/project-meta.json", R"({"structure": {"backend_root": "api"}})");
  for (const char* name : {"api/cart.py", "api/notes.md", "tests/test_cart.py", "README.md"}) {
    test::write_file(dir / name, "");
  }
  const EvaluationResult result = evaluate(R"(Well: ```json
    {"passed": false, "score": 45, "issues": ["thin"], "details": {"code_quality": 21, "documentation": 13.5}}``` Bye)");

  EXPECT_FALSE(result.passed);
  EXPECT_THAT(result.issues, ElementsAre("thin"));
  ASSERT_EQ(result.fix_actions.size(), 2u);
  EXPECT_EQ(result.fix_actions[0].params, R"({"feature_id": 4, "feature_description": "Cart", "category": "api"})"_j);
  EXPECT_EQ(result.fix_actions[1].reason, "文档完整性不足 (13.5/20 分)，需要补充代码注释和文档");
  EXPECT_THAT(last_prompt(), HasSubstr(fmt::format("**修改的文件** (1 个):\n[\n  \"{}\"\n]", dir / "api/cart.py")));
  EXPECT_THAT(last_prompt(), HasSubstr("test_cart.py\"\n]\n\n**README 更新**: True"));
  EXPECT_EQ(usage.get_usage_summary({.project_id = "p1"}).tokens.input, 10);

  EXPECT_THAT(evaluate(R"({"passed": false, "score": 70})").fix_actions, IsEmpty());
}

TEST_F(EvaluatorTest, MilestoneActionsComeByPriorityAfterRetries) {
  for (int i = 0; i < 5; ++i) model.enqueue(ModelAnswer::error(429));
  model.enqueue(ModelAnswer::text("```\n{}"));
  const auto result = evaluator.evaluate_milestone(dir, {{"name", "M"}}, Features(11, feature));

  std::vector<std::string> skills;
  for (const FixAction& action : result.fix_actions) skills.push_back(action.skill);
  EXPECT_THAT(skills, ElementsAre("test-engineer", "fullstack-integrator", "refactor-documenter"));
  EXPECT_THAT(last_prompt(), HasSubstr("总计: 11 个"));
}

TEST_F(EvaluatorTest, WorkPassesWhenThereIsNoUsableAnswer) {
  const auto expect_skipped = [](const EvaluationResult& result, std::string_view notice) {
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(result.score, -1);
    EXPECT_THAT(result.suggestions, ElementsAre(HasSubstr(notice)));
    EXPECT_THAT(result.fix_actions, IsEmpty());
  };
  expect_skipped(evaluator.evaluate_feature(dir, feature), "暂不可用");
  EXPECT_EQ(model.requests().size(), 6u);
  expect_skipped(evaluate("Looks fine."), "解析失败");
  expect_skipped(evaluate(R"({"score": 10, "details": {"test_coverage": "low"}})"), "暂不可用");
}

TEST_F(EvaluatorTest, KeyOfAnotherVendorStaysAtHome) {
  config.update([](core::Settings& settings) {
    settings.custom_providers[0].update({{"type", "openai"}, {"api_key", "sk-dummy"}, {"base_url", ""}});
  });
  EXPECT_EQ(evaluator.evaluate_feature(dir, feature).details["reason"], "未配置 API Key，请在项目设置中配置 provider");
}

TEST_F(EvaluatorTest, StopEndsTheWaitForARetry) {
  const IndependentEvaluator patient(config, usage, {.first_delay = 1h});
  std::stop_source stop;
  auto running = std::async([&] { return patient.evaluate_feature(dir, feature, "", stop.get_token()); });
  EXPECT_TRUE(test::eventually([&] { return !model.requests().empty(); }));
  stop.request_stop();
  EXPECT_EQ(running.get().score, -1);
}

}  // namespace
}  // namespace quorvin::pipeline
