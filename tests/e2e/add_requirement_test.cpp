#include <future>

#include "support/agent_world.h"
#include "support/fake_cli.h"
#include "support/scripted_model.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::ModelAnswer;

class AddRequirement : public testing::Test {
 protected:
  AddRequirement() {
    test::write_json(project_.path / ".delvare/project-meta.json", R"({"architecture": "backend-only"})"_j);
    test::write_json(list_, R"([{"id": 4, "passes": true}])"_j);
  }

  Json add() const {
    const std::string route = fmt::format("/api/projects/{}/add-requirement", project_.id);
    return server_.send_multipart("POST", route, {{"requirement", "加个购物车"}, {"files", "满 99 包邮", "rules.md"}})
        .json();
  }

  const core::Project project_ = test::sandbox().add_project();
  const Path list_ = project_.path / ".delvare/feature-list.json";
  test::FakeCli cli_;
  test::ScriptedModel model_;
  test::ServerProcess server_;
};

TEST_F(AddRequirement, AppendsTheModelsFeatures) {
  model_.select_in(server_, {{"model", "deepseek-chat"}});
  model_.enqueue(ModelAnswer::tool_use("append_features", R"({"features": [{"id": 5}]})"_j));
  model_.enqueue(ModelAnswer::text("完成"));

  const Json reply = add();
  EXPECT_EQ(reply, R"({"ok": true, "new_features": [{"id": 5, "passes": false, "depends_on": [], "priority": 1,
                       "source": "product_management"}], "tokens_used": 30, "auto_started": false})"_j);
  EXPECT_EQ(test::read_json(list_).at(1), reply["new_features"][0]);
  EXPECT_THAT(json::text(model_.bodies().at(0)["messages"][0], "content"), HasSubstr("```md\n满 99 包邮\n```"));

  std::vector<std::string> events;
  for (const Json& entry : test::read_json_lines(project_.path / ".delvare/agent.log")) {
    if (entry.contains("type")) events.push_back(json::text(entry, "type"));
  }
  EXPECT_THAT(events, ElementsAre("agent_start", "gen_progress", "gen_progress", "agent_stats", "requirement_added"));
}

TEST_F(AddRequirement, StoppingTheProjectKillsTheCliAndHindersNoLaterAppend) {
  model_.select_in(server_, {{"model", "claude-sonnet-4-6"}});
  cli_.next(test::CliTurn().hang());
  auto stopped = std::async(std::launch::async, [&] { return add(); });
  EXPECT_TRUE(test::eventually([&] { return cli_.reached("never"); }));
  const auto stop = [&] { server_.post(fmt::format("/api/projects/{}/stop", project_.id), {}); };
  stop();
  EXPECT_EQ(stopped.get(), R"({"error": "已取消"})"_j);
  EXPECT_TRUE(test::ends(cli_.calls().back().pid));

  stop();
  cli_.next(test::CliTurn().structured_output(R"({"features": [{"id": 5}]})"_j));
  EXPECT_EQ(add()["ok"], true);
  EXPECT_EQ(test::read_json(list_).size(), 2);
}

}  // namespace
}  // namespace quorvin
