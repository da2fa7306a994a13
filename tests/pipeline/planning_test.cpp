#include <future>

#include "base/text.h"
#include "pipeline/planning/model/plan_schemas.h"
#include "pipeline/planning/model/schema_call.h"
#include "pipeline/stores/dev_data.h"
#include "support/fake_cli.h"
#include "support/planning_world.h"
#include "support/real_cli.h"
#include "support/scripted_model.h"
#include "workspace/product/history.h"

namespace quorvin::pipeline {
namespace {

using test::CliTurn;
using test::ModelAnswer;
using testing::AllOf;

const Json OTHER_MODEL = {{"model", "deepseek-chat"}};
const Json CLAUDE_MODEL = {{"model", "Claude-Sonnet-4-6"}};
const Json SUMMARY =
    R"({"target_users": "读者", "core_features": [], "tech_requirements": {}, "generated_requirement": "书店"})"_j;

/// With a milestone of ten features for each domain.
Json meta_of(std::initializer_list<std::string> domains) {
  Json meta = R"({"architecture": "backend-only", "tech_stack": {"backend": {"framework": "Flask"}}, "structure": {},
                  "verification": {}, "milestones": []})"_j;
  for (const std::string& domain : domains) {
    Json milestone = R"({"id": 1, "description": "", "feature_count": 10, "required_features": ["a", "b", "c", "d"],
                         "smoke_tests": [{"name": "health", "description": ""}]})"_j;
    milestone.update({{"domain", domain}, {"name", text::upper(domain)}});
    meta["milestones"].push_back(milestone);
  }
  return meta;
}

/// Features that claim to pass already.
Json batch_of(std::initializer_list<int> ids, const Json& members = Json::object()) {
  Json features = Json::array();
  for (const int id : ids) {
    features.push_back({{"id", id}, {"description", fmt::format("task {}", id)}, {"passes", true}});
    features.back().update(members);
  }
  return {{"features", features}};
}

std::vector<std::int64_t> ids_in(const Json& features) {
  std::vector<std::int64_t> ids;
  for (const Json& feature : features) ids.push_back(json::integer(feature, "id"));
  return ids;
}

std::string failure_of(const std::function<void()>& work) try {
  work();
  return "no failure";
} catch (const std::exception& error) {
  return error.what();
}

/// What the model was told about its last tool calls.
std::vector<std::string> tool_results(const Json& request) {
  std::vector<std::string> results;
  for (const Json& block : request["messages"].back()["content"]) results.push_back(json::text(block, "content"));
  return results;
}

struct SchemaCall : testing::Test, test::PlanningWorld {
  StructuredAnswer call() { return run_cli_json_schema(job, {"system", "消息"}, features_schema()); }

  void cli_prints(std::string_view output, int status) {
    const Path file = test::write_file(test::sandbox().root() / "output", output);
    test::sandbox().stand_in("claude", fmt::format("cat '{}'; printf boom >&2; exit {}", file, status));
  }

  std::stop_source stop;
  PlanningJob job{.services = planning,
                  .project_dir = project.path,
                  .project_id = project.id,
                  .log = {project.path, "v4"},
                  .stop = stop.get_token()};
};

TEST_F(SchemaCall, JudgesTheOutput) {
  const std::string unextracted = "CLI 输出异常且 LLM fallback 提取失败";
  const std::tuple<const char*, int, std::string> cases[] = {
      {R"([{"type": "result", "structured_output": {"a": 1}}])", 3, R"({"a":1})"},
      {R"([{"type": "result", "structured_output": null, "result": "{\"a\": 2}"}])", 0, R"({"a":2})"},
      {R"([{"type": "result", "result": "{}"}])", 0, "CLI 未返回 structured_output，result keys: ['type', 'result']"},
      {R"([1, {"type": "system"}])", 0, "CLI 返回列表中未找到 type=result 消息，共 2 条"},
      {R"([{"type": "result", "is_error": true, "result": " "}])", 1, "CLI 失败且无可提取内容 (exit 1)"},
      {R"([{"type": "result", "is_error": true, "terminal_reason": "api_error", "result": "no funds"}])", 1,
       "no funds"},
      {" \n", 2, "CLI 无输出 (exit 2): boom"},
      {R"([{"type": "assistant", "message": {"content": "said"}}])", 1, unextracted},
      {R"({"type": "result"})", 0, unextracted},
  };
  for (const auto& [output, status, expected] : cases) {
    cli_prints(output, status);
    std::string answer;
    const std::string failure = failure_of([&] { answer = json::compact(call().output); });
    EXPECT_EQ(answer.empty() ? failure : answer, expected) << output;
  }
  test::sandbox().stand_in(
      "claude", "echo '--dangerously-skip-permissions cannot be used with root/sudo privileges' >&2; exit 1");
  EXPECT_THAT(failure_of([&] { call(); }), HasSubstr("on a throw-away machine, with IS_SANDBOX=1"));
}

TEST_F(SchemaCall, SumsTheUsageOfAllModels) {
  cli_prints(R"([{"type": "result", "structured_output": {"a": 1}, "total_cost_usd": 0.5, "modelUsage": {
    "z": {"inputTokens": 1, "outputTokens": 2}, "b": {"inputTokens": 10, "outputTokens": 20}}}])",
             0);
  const CostInfo cost = call().cost;
  EXPECT_EQ(std::tie(cost.input_tokens, cost.output_tokens, cost.total_cost_usd, cost.model),
            std::tuple(11, 22, 0.5, "b"));
}

TEST_F(SchemaCall, HasTheObjectExtractedFromProse) {
  test::ScriptedModel model{ModelAnswer::text("[1]"), ModelAnswer::error(400), ModelAnswer(),
                            ModelAnswer::text("```json\n{\"features\": []}\n```")};
  model.select_in(config, OTHER_MODEL);
  cli_prints("just prose", 0);

  const auto [output, cost] = call();
  EXPECT_EQ(output, R"({"features": []})"_j);
  EXPECT_EQ(cost.model, "fallback");
  EXPECT_THAT(json::compact(model.bodies().back()), HasSubstr("=== 原始文本 ===\\njust prose"));
  EXPECT_THAT(json::compact(usage.get_top_agents({.project_id = project.id})), HasSubstr("llm_fallback"));

  EXPECT_EQ(failure_of([&] { call(); }), "CLI 输出异常且 LLM fallback 提取失败");
  EXPECT_EQ(model.bodies().size(), 4 + 5);
}

TEST_F(SchemaCall, KeepsTheKeyInAPrivateFileAndKillsTheCliAtAStop) {
  test::ScriptedModel model;
  model.select_in(config);
  test::FakeCli cli;
  cli.next(CliTurn().hang());
  auto failure = std::async(std::launch::async, [&] { return failure_of([&] { call(); }); });
  EXPECT_TRUE(test::eventually([&] { return cli.reached("never"); }));

  const test::CliCall started = cli.calls().back();
  const Path settings = to_path(started.option("--settings").value_or(""));
  EXPECT_TRUE(test::is_owner_only(settings));
  EXPECT_THAT(json::compact(started.settings), HasSubstr(model.KEY));
  EXPECT_THAT(started.prompts, ElementsAre("消息"));

  stop.request_stop();
  EXPECT_EQ(failure.get(), "已取消");
  EXPECT_TRUE(test::ends(started.pid));
  EXPECT_FALSE(files::exists(settings));
}

struct PlanGeneration : testing::Test, test::PlanningWorld {
  PlanGeneration() { workspace::save_conversation(project.path, {{"role", "user"}, {"content", "做一个{书店}"}}); }

  Json by_schema() { return generator.generate_dev_requirements_v4(request); }
  Json by_tools() { return generator.generate_dev_requirements_v3(request); }

  void script_meta(const Json& meta) {
    cli.once("两个顶层字段", CliTurn().structured_output({{"project_meta", meta}, {"summary", SUMMARY}}));
  }
  void script_domain(std::string_view domain, const CliTurn& turn) { cli.once(fmt::format("域 \"{}\"", domain), turn); }

  test::FakeCli cli;
  std::stop_source stop;
  GenerationRequest request{.project_dir = project.path,
                            .project_id = project.id,
                            .strategy = PlanStrategy::overwrite,
                            .on_event = log.callback(),
                            .stop = stop.get_token()};
};

TEST_F(PlanGeneration, LeavesTheOldPlanAloneWhenItOnlyAsksOrHasNothingToGoOn) {
  request.strategy = PlanStrategy::automatic;
  EXPECT_EQ(by_schema(), R"({"success": false, "needs_confirmation": true})"_j);
  test::write_json(hidden("feature-list.json"), batch_of({1, 2}));
  EXPECT_EQ(by_tools(), R"({"success": false, "needs_strategy": true, "existing_count": 2})"_j);

  request.strategy = PlanStrategy::overwrite;
  request.window_id = "../conversations";
  EXPECT_EQ(failure_of([&] { by_schema(); }), "没有对话历史和文档，无法生成开发需求");
  EXPECT_EQ(failure_of([&] { by_tools(); }), "没有对话历史和文档，无法生成开发需求");
  EXPECT_EQ(features(), batch_of({1, 2}));
}

TEST_F(PlanGeneration, BySchemaAsksForEachMilestoneAndSkipsThoseThatFail) {
  test::write_file(project.path / "docs/prd.md", "\n# 需\xff求\n2\n3\n4\n5\n6\n7\n8\n9\n");
  test::write_file(hidden("milestone-status.json"), "{}");
  set_initialization_unchecked(project.path, true);
  request.hint = "只做后端";
  cli.once("当前任务", CliTurn().say("用 Flask"));
  script_meta(Json::array({meta_of({"auth", "cart", "pay"})}));
  script_domain("auth", CliTurn().structured_output(batch_of({1, 2, 14})));
  script_domain("cart", CliTurn().api_error(401));
  script_domain("pay", CliTurn().structured_output(batch_of({15, 16}, {{"milestone_domain", ""}})));

  const Json reply = by_schema();
  EXPECT_EQ(reply["features_count"], 5);
  EXPECT_EQ(reply["tokens_used"], 3 * 120);
  EXPECT_EQ(reply["summary"], test::read_json(hidden("product/summary.json")));
  EXPECT_EQ(reply["summary"]["source_documents"], 1);
  EXPECT_EQ(features()[0], R"({"id": 1, "description": "task 1", "passes": false, "depends_on": [], "priority": 1,
                               "source": "product_management", "milestone_domain": "auth"})"_j);
  EXPECT_EQ(features()[4]["milestone_domain"], "auth");  // By its place in the list.
  EXPECT_FALSE(files::exists(hidden("milestone-status.json")));
  EXPECT_FALSE(is_initialization_unchecked(project.path)) << "the next start has no initializer's files to check";
  EXPECT_TRUE(test::read_json(hidden("allocated-ports.json")).contains("backend"));
  EXPECT_TRUE(files::exists(project.path / "CLAUDE.md"));

  const auto prompts = cli.prompts();
  ASSERT_EQ(prompts.size(), 5);
  EXPECT_THAT(prompts[0], AllOf(HasSubstr(fmt::format("[生成] prd.md  \n路径: `{}`", project.path / "docs/prd.md")),
                                HasSubstr("```\n# 需求\n2\n3\n4\n5\n6\n7\n8\n```"), HasSubstr("只做后端")));
  EXPECT_THAT(prompts[1], AllOf(HasSubstr("用 Flask"), HasSubstr("[user]: 做一个{书店}")));
  EXPECT_THAT(prompts[4], HasSubstr("id 从 15 开始"));
  EXPECT_EQ(log.data_of("gen_progress").back(), R"({"turn": 4, "features_count": 5, "tokens_used": 360,
    "tools_called": ["append_features"], "domain_name": "PAY", "domain_index": 3, "domain_total": 3,
    "batch_count": 2})"_j);
  EXPECT_EQ(log.data_of("warning").at(0)["message"],
            "生成结果不完整：预期 30 个任务，实际生成 5 个 (16%)，部分批次生成失败");
  EXPECT_EQ(log.data_of("agent_stats").back()["agent_type"], "product_gen");
}

TEST_F(PlanGeneration, BySchemaRefusesAPlanThatCannotBeRun) {
  cli.when("当前任务", CliTurn().complain("invalid api key").exit(1));
  Json meta = meta_of({"auth", "auth"});
  meta["milestones"][1].erase("smoke_tests");
  script_meta(meta);
  EXPECT_EQ(failure_of([&] { by_schema(); }),
            "[v4] project-meta.json 校验失败（2 个问题），请重新生成: Milestone #1: domain 'auth' 重复; "
            "Milestone #1 (auth): 缺少 smoke_tests");
  EXPECT_THAT(cli.prompts().back(), HasSubstr("未获取到架构建议"));

  script_meta(meta_of({"auth"}));
  script_domain("auth", CliTurn().structured_output(batch_of({})));
  EXPECT_EQ(failure_of([&] { by_schema(); }), "[v4] 未生成任何 feature，所有批次均失败，请重试");

  script_meta(meta_of({"auth"}));
  script_domain("auth", CliTurn().structured_output(batch_of({1, 2}, {{"milestone_domain", "other"}})));
  EXPECT_EQ(failure_of([&] { by_schema(); }), "[v4] 修复后仍有 2 个 feature 未关联里程碑，请重新生成");
}

TEST_F(PlanGeneration, GivesAProjectWithoutServicesMilestonesWithoutSmokeTests) {
  const std::tuple<Json, std::string> cases[] = {
      {Json::object(), "success"},
      {Json::array(), "success"},
      {R"({"backend": {"kind": "flask"}})"_j,
       "[v4] project-meta.json 校验失败（1 个问题），请重新生成: "
       "Milestone #0 (notes): 缺少 smoke_tests"},
  };
  for (const auto& [services, expected] : cases) {
    Json meta = meta_of({"notes"});
    meta["runtime_services"] = services;
    meta["milestones"][0]["smoke_tests"] = Json::array();
    script_meta(meta);
    if (expected == "success") script_domain("notes", CliTurn().structured_output(batch_of({1})));
    const std::string outcome = failure_of([&] { by_schema(); });
    EXPECT_EQ(outcome == "no failure" ? "success" : outcome, expected) << services;
  }

  const std::string advice =
      "不运行任何服务的项目（命令行程序、库等）：runtime_services 写 {}，每个里程碑的 smoke_tests 写 []";
  Json meta = meta_of({"notes"});
  meta["runtime_services"] = Json::object();
  meta["milestones"][0]["smoke_tests"] = Json::array();
  test::ScriptedModel model{ModelAnswer::tool_use("write_project_meta", meta)
                                .and_tool_use("write_summary", SUMMARY)
                                .and_tool_use("append_features", batch_of({1}, {{"milestone_domain", "notes"}})),
                            ModelAnswer::text("完成")};
  model.select_in(config, OTHER_MODEL);
  EXPECT_EQ(by_tools()["features_count"], 1);
  EXPECT_THAT(json::compact(model.bodies().at(0)["system"]), HasSubstr(advice));
  EXPECT_TRUE(
      std::ranges::any_of(cli.calls(), [&](const auto& call) { return text::contains(call.system_prompt, advice); }));
}

TEST_F(PlanGeneration, AStopKeepsTheFinishedMilestones) {
  script_meta(meta_of({"auth", "cart"}));
  script_domain("auth", CliTurn().structured_output(batch_of({1})));
  script_domain("cart", CliTurn().hang());
  auto failure = std::async(std::launch::async, [&] { return failure_of([&] { by_schema(); }); });
  EXPECT_TRUE(test::eventually([&] { return cli.reached("never"); }));
  stop.request_stop();
  EXPECT_EQ(failure.get(), "已取消");
  EXPECT_THAT(ids_in(features()), ElementsAre(1));
  EXPECT_FALSE(files::exists(project.path / "CLAUDE.md"));
}

TEST_F(PlanGeneration, BySchemaWithTheRealCli) {
  test::use_real_cli();
  test::ScriptedModel model([](const Json& body) {
    const std::string tools = json::compact(json::at(body, "tools"));
    if (!text::contains(tools, "StructuredOutput") || text::contains(json::compact(body["messages"]), "tool_result"))
      return ModelAnswer::text("用 Flask");
    const Json members =
        R"({"category": "backend", "depends_on": [], "milestone_domain": "auth", "skill_type": null})"_j;
    return ModelAnswer::tool_use("StructuredOutput",
                                 text::contains(tools, "project_meta")
                                     ? Json{{"project_meta", meta_of({"auth"})}, {"summary", SUMMARY}}
                                     : batch_of({1, 2}, members));
  });
  model.select_in(config, CLAUDE_MODEL);

  const Json reply = by_schema();
  EXPECT_GT(json::integer(reply, "tokens_used"), 0);
  EXPECT_EQ(test::read_json(hidden("project-meta.json")), meta_of({"auth"}));
  EXPECT_THAT(ids_in(features()), ElementsAre(1, 2));
}

TEST_F(PlanGeneration, ByToolsCarriesOutWhatTheModelCalls) {
  test::write_json(hidden("feature-list.json"), batch_of({7}));
  set_initialization_unchecked(project.path, true);
  test::ScriptedModel model{
      ModelAnswer::tool_use("write_project_meta", meta_of({"auth", "cart"})).and_tool_use("write_summary", SUMMARY),
      ModelAnswer::tool_use("append_features", batch_of({1, 2}))
          .and_tool_use("append_features", batch_of({}))
          .and_tool_use("fly", Json::object()),
      ModelAnswer::text("完成")};
  model.select_in(config, OTHER_MODEL);

  const Json reply = by_tools();
  EXPECT_EQ(reply["features_count"], 2);
  EXPECT_EQ(reply["summary"]["source_conversations"], 1);
  EXPECT_THAT(ids_in(features()), ElementsAre(1, 2));
  EXPECT_EQ(features()[0]["passes"], false);
  EXPECT_EQ(test::read_json(hidden("feature-list.json.backup")), batch_of({7}));
  EXPECT_FALSE(is_initialization_unchecked(project.path));

  const auto bodies = model.bodies();
  ASSERT_EQ(bodies.size(), 3);
  EXPECT_THAT(tool_results(bodies[1]),
              ElementsAre("project-meta.json 写入成功，里程碑: ['auth', 'cart']", "summary.json 写入成功"));
  EXPECT_THAT(tool_results(bodies[2]),
              ElementsAre("已追加 2 个 feature，当前共 2 个", "features 为空，跳过", "未知工具: fly"));
  EXPECT_EQ(log.data_of("gen_progress").back(), R"({"turn": 3, "features_count": 2, "tokens_used": 45})"_j);
  EXPECT_THAT(journal(), AllOf(HasSubstr("key: 已设置"), Not(HasSubstr("sk-dummy"))));
}

TEST_F(PlanGeneration, ByToolsFailsWithoutAProviderOrAWholePlan) {
  EXPECT_EQ(by_tools()["error"], "平台未配置 provider，请先在平台设置中配置模型");
  request.provider_instance_id = "gone";
  EXPECT_EQ(by_tools()["error"], "provider 实例 gone 不存在");

  test::ScriptedModel model([](const Json&) { return ModelAnswer::tool_use("write_project_meta", meta_of({})); });
  request.provider_instance_id = model.select_in(config, OTHER_MODEL);
  EXPECT_EQ(failure_of([&] { by_tools(); }), "[v3] 未生成 feature-list.json，请重试");
  EXPECT_EQ(model.bodies().size(), 60);
  model.enqueue(ModelAnswer::text("不想做"));
  EXPECT_EQ(failure_of([&] { by_tools(); }), "[v3] 未生成 project-meta.json，请重试");
}

struct RequirementAppend : PlanGeneration {
  RequirementAppend() {
    test::write_json(hidden("project-meta.json"), meta_of({"auth"}));
    test::write_json(list, batch_of({12}));
  }

  AppendResult add(const NewRequirement& requirement = {"加个购物车"}) {
    return intake.add_requirement(project.id, project.path, requirement, stop.get_token());
  }

  /// Appends feature 13, does `meanwhile`, and gives `second` as its next answer.
  test::ScriptedModel::Script two_turns(std::function<void()> meanwhile, const ModelAnswer& second) {
    return [=](const Json& body) {
      if (body["messages"].size() == 1) return ModelAnswer::tool_use("append_features", batch_of({13}));
      if (body["messages"].size() > 3) return ModelAnswer::text("完成");
      meanwhile();
      return second;
    };
  }

  const Path list = hidden("feature-list.json");
  const ProjectStatePtr state = states.find_or_create(project.id, project.path);
};

TEST_F(RequirementAppend, BySchemaShowsTheProjectAndTheUploads) {
  test::ScriptedModel model;
  model.select_in(config, CLAUDE_MODEL);
  cli.next(CliTurn().structured_output(batch_of({13})));
  state->set_status(RunStatus::stopped);

  const Path notes = test::write_file(project.path / "notes.MD", "笔记");
  const AppendResult result = add({"加个购物车", {{"notes.MD", notes, 6}, {"a.pdf", "a.pdf", 9}, {"b.py", "b.py", 1}}});
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(result.tokens_used, 120);
  EXPECT_THAT(ids_in(features()), ElementsAre(12, 13));
  EXPECT_EQ(state->status(), RunStatus::idle);
  EXPECT_THAT(journal(), HasSubstr("requirement_added"));
  EXPECT_THAT(cli.calls().back().system_prompt, AllOf(HasSubstr("后端: Flask"), HasSubstr("- auth: AUTH（a, b, c）")));
  EXPECT_THAT(
      cli.prompts().back(),
      AllOf(HasSubstr("  - [#12] task 12\n"), HasSubstr("### 文件: notes.MD\n```md\n笔记\n```\n\n"),
            HasSubstr("[PDF 文件，大小: 9 bytes]"), HasSubstr("[无法读取文件内容: "), EndsWith("id 从 13 开始。")));
}

TEST_F(RequirementAppend, ByToolsKeepsWhatOthersWriteMeanwhile) {
  test::ScriptedModel model(two_turns(
      [&] {
        test::write_json(list, batch_of({12, 13, 40}));
      },
      ModelAnswer::tool_use("append_features", batch_of({14})).and_tool_use("write_summary", SUMMARY)));
  model.select_in(config, OTHER_MODEL);
  state->set_status(RunStatus::completed);

  EXPECT_THAT(ids_in(add().new_features), ElementsAre(13, 14));
  EXPECT_THAT(ids_in(features()), ElementsAre(12, 13, 40, 14));
  EXPECT_EQ(tool_results(model.bodies().back()).back(), "工具 write_summary 在追加模式下不可用");
  EXPECT_EQ(state->status(), RunStatus::idle);
}

TEST_F(RequirementAppend, AForcedStopLeavesTheListWhole) {
  test::ScriptedModel model(two_turns([&] { state->set_status(RunStatus::stopped); },
                                      ModelAnswer::tool_use("append_features", batch_of({14}))));
  model.select_in(config, OTHER_MODEL);
  EXPECT_EQ(add().error, "已取消");
  EXPECT_THAT(ids_in(features()), ElementsAre(12, 13, 14));
  EXPECT_EQ(features()[2]["passes"], false);
  EXPECT_EQ(state->status(), RunStatus::idle);
}

TEST_F(RequirementAppend, NeverOverwritesADamagedList) {
  test::ScriptedModel model(two_turns([&] { test::write_file(list, "[{"); }, ModelAnswer::text("完成")));
  model.select_in(config, OTHER_MODEL);
  EXPECT_THAT(add().error.value_or(""), StartsWith("合并写入失败: "));
  EXPECT_THAT(add().error.value_or(""), StartsWith("读取 feature-list.json 失败: "));
  EXPECT_EQ(model.bodies().size(), 2);
  EXPECT_EQ(files::read_text(list), "[{");
}

TEST_F(RequirementAppend, AFailureDoesNotEndThePauseOfRunningDevelopment) {
  ASSERT_TRUE(tasks.run_background_task({project.id, agent::DEV_TASK},
                                        [](const agent::Task& task) { sleep_for(test::PATIENCE, task.stop()); }));
  state->set_status(RunStatus::paused);
  EXPECT_FALSE(add().success());
  EXPECT_EQ(state->status(), RunStatus::paused);
}

TEST_F(RequirementAppend, OnlyAMergeGetsPastARunningGeneration) {
  test::ScriptedModel model(two_turns([] {}, ModelAnswer::text("完成")));
  model.select_in(config, OTHER_MODEL);
  ASSERT_TRUE(tasks.run_background_task({project.id, agent::PRODUCT_GEN_TASK},
                                        [](const agent::Task& task) { sleep_for(test::PATIENCE, task.stop()); }));
  EXPECT_EQ(add().error, "当前有生成任务正在运行，请稍后再试");

  request.strategy = PlanStrategy::merge;
  request.project_id = "";
  EXPECT_THAT(ids_in(by_schema()["new_features"]), ElementsAre(13));
  EXPECT_THAT(json::text(model.bodies()[0]["messages"][0], "content"),
              HasSubstr("基于产品管理阶段的讨论，需要实现以下功能：\n\n做一个{书店}"));

  request.project_dir = test::sandbox().root() / "elsewhere";
  EXPECT_EQ(by_tools(), R"({"success": false, "error": "项目未注册"})"_j);
}

TEST_F(RequirementAppend, NeedsADescriptionAndAList) {
  fs::remove(list);
  fs::remove(hidden("project-meta.json"));
  EXPECT_EQ(add().error, "项目架构初始化失败：无法生成或加载 project-meta.json");
  cli.once("加个购物车", CliTurn().write(".delvare/project-meta.json", json::compact(meta_of({"auth"}))));
  EXPECT_EQ(add().error, "项目未初始化，feature-list.json 不存在");
}

}  // namespace
}  // namespace quorvin::pipeline
