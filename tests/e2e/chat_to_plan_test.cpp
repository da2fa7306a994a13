#include "base/text.h"
#include "support/real_cli.h"
#include "support/scripted_model.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::ModelAnswer;

constexpr const char* IDEA = "我想做一个书店";
constexpr const char* DETAIL = "读者要能搜索";

const Json PLAN = R"({
    "project_meta": {"architecture": "backend-only", "tech_stack": {"backend": {"framework": "Flask"}}, "structure": {},
                     "verification": {}, "milestones": [
                         {"id": 1, "name": "Books", "domain": "books", "description": "", "feature_count": 10,
                          "required_features": ["list", "search", "show", "add"],
                          "smoke_tests": [{"name": "health", "description": ""}]}]},
    "summary": {"target_users": "读者", "core_features": [], "tech_requirements": {}, "generated_requirement": "书店"}})"_j;

const Json FEATURES = R"({"features": [
    {"id": 1, "category": "backend", "description": "list", "depends_on": [], "milestone_domain": "books"},
    {"id": 2, "category": "backend", "description": "search", "depends_on": [1], "milestone_domain": "books"}]})"_j;

/// Chats, plans what it has heard in both turns, implements each feature, and approves of the outcome.
ModelAnswer play_every_role(const Json& request) {
  if (!json::is_set(request, "tools")) return ModelAnswer::text(R"({"passed": true, "score": 90})");
  const std::string tools = json::compact(request["tools"]);
  const std::string conversation = json::compact(request["messages"]);
  const bool heard_all = text::contains(conversation, IDEA) && text::contains(conversation, DETAIL);
  if (text::contains(conversation, "tool_result")) return ModelAnswer::text("Done.");

  if (text::contains(tools, R"("name":"StructuredOutput")")) {
    if (!text::contains(tools, "project_meta")) return ModelAnswer::tool_use("StructuredOutput", FEATURES);
    return heard_all ? ModelAnswer::tool_use("StructuredOutput", PLAN) : ModelAnswer::error(400);
  }
  if (text::contains(conversation, "开始新的编码 session。")) {
    return ModelAnswer::tool_use("Bash", {{"command", R"(echo done >> work.txt &&
        sed -i '0,/"passes": false/s//"passes": true/' .delvare/feature-list.json)"}});
  }
  return ModelAnswer::text(heard_all ? "书店加搜索" : "还有呢？");
}

/// Polls until "status" is none of those.
Json await_status(const test::Client& server, const std::string& path, std::initializer_list<std::string_view> busy) {
  Json reply;
  EXPECT_TRUE(test::eventually([&] {
    reply = server.get(path).json();
    return !text::is_one_of(json::text(reply, "status"), busy);
  }));
  return reply;
}

TEST(RealCliProduct, GoesFromAChatThroughAPlanToItsFeatures) {
  test::use_real_cli();
  test::sandbox().stand_in("docker", R"(echo '{"State": "running"}')");
  const core::Project project = test::sandbox().add_project();
  test::write_file(project.path / "docker-compose.yml", "services:\n  backend:\n    image: app\n");
  const test::ScriptedModel model(play_every_role);
  const test::ServerProcess server;
  model.select_in(server, {{"model", "claude-sonnet-4-6"}});

  const std::string product = "/api/products/" + project.id;
  const std::string window = json::text(server.post(product + "/windows").json(), "id");
  auto socket = server.connect("/ws/product/" + project.id);
  for (const auto& [message, answer] : {std::pair{IDEA, "还有呢？"}, {DETAIL, "书店加搜索"}}) {
    socket.send({{"message", message}, {"window_id", window}});
    ASSERT_EQ(socket.receive_through("assistant_message").back()["data"]["content"], answer);
  }
  // Each scripted answer makes 5 tokens of output, and the window offers the model its own tools only.
  const Json usage = server.get("/api/analytics/usage?project_id=" + project.id).json()["data"];
  EXPECT_EQ(usage["total_output_tokens"], 5 * model.bodies().size()) << usage;
  for (const Json& request : model.bodies()) {
    EXPECT_EQ(test::offered_tools(request), std::set<std::string>({"Bash", "Edit", "Glob", "Grep", "Read", "Write"}));
  }

  server.post(product + "/generate-dev-requirements?strategy=overwrite&window_id=" + window);
  const Json result = await_status(server, product + "/dev-requirements-result", {"running"});
  ASSERT_EQ(json::at(result, "features_count"), 2) << result;
  EXPECT_EQ(test::read_json(project.path / ".delvare/project-meta.json")["milestones"][0]["domain"], "books");

  server.post("/api/projects/" + project.id + "/start-execution");
  const Json detail = await_status(server, "/api/projects/" + project.id, {"", "idle", "initializing", "running"});
  EXPECT_EQ(detail["status"], "completed") << test::sandbox().app_log();
  EXPECT_EQ(detail["features"]["done"], 2);
  EXPECT_EQ(files::read_text(project.path / "work.txt"), "done\ndone\n");
}

}  // namespace
}  // namespace quorvin
