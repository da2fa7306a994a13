#include "base/text.h"
#include "support/agent_world.h"
#include "support/fake_cli.h"
#include "support/scripted_model.h"
#include "support/server_process.h"
#include "workspace/attachments/image_cache.h"

namespace quorvin {
namespace {

using test::CliTurn;
using test::SocketClient;

/// The types of the frames that the chat loop makes itself, and of errors.
std::vector<std::string> outline(const std::vector<Json>& frames) {
  auto types = test::types_of(frames);
  std::erase_if(types, [](const std::string& type) {
    return text::is_one_of(type, {"process_spawned", "system_message", "agent_text", "tool_call", "tool_result",
                                  "agent_usage", "agent_stats", "window_renamed"});
  });
  return types;
}

std::vector<Json> data_of(const std::vector<Json>& frames, std::string_view type) {
  std::vector<Json> data;
  for (const Json& frame : frames) {
    if (json::text(frame, "type") == type) data.push_back(frame["data"]);
  }
  return data;
}

Json next(SocketClient& socket, std::string_view type) {
  return socket.receive_through(type).back()["data"];
}

struct ChatSocket : testing::Test {
  SocketClient connect(std::string_view route = "product") const {
    return server.connect(fmt::format("/ws/{}/{}", route, project.id));
  }

  SocketClient open_window(std::string_view route = "product") {
    auto socket = connect(route);
    socket.send({{"action", "create_window"}});
    id = json::text(next(socket, "window_created")["window"], "id");
    next(socket, "window_switched");
    return socket;
  }

  void say(SocketClient& socket, std::string_view message) { socket.send({{"message", message}, {"window_id", id}}); }

  std::vector<Json> turn(SocketClient& socket, std::string_view message) {
    say(socket, message);
    return socket.receive_through("agent_end");
  }

  Json record() const { return test::read_json(project.path / ".delvare/product/windows.json")["windows"][0]; }
  Json history() const { return server.get(base + "/windows/" + id + "/conversations").json()["conversations"]; }
  Json status() const { return server.get(base + "/status").json()["status"]; }

  const core::Project project = test::sandbox().add_project();
  const std::string base = "/api/products/" + project.id;
  test::FakeCli cli;
  test::ServerProcess server;
  std::string id;
};

TEST_F(ChatSocket, RunsAProductTurnAndKeepsIt) {
  test::write_file(project.path / "docs/old.md", "old");
  cli.next(CliTurn().tool("Write").write("docs/plan.MD", "plan").write("docs/attachments/x.png", "x").say("好的"));
  auto socket = open_window();
  const auto frames = turn(socket, "  " + std::string(38, 'a') + " ");

  EXPECT_THAT(outline(frames),
              ElementsAre("user_message", "agent_start", "file_generated", "assistant_message", "agent_end"));
  const Json reply = data_of(frames, "assistant_message").at(0);
  EXPECT_EQ(reply["stats"], R"({"tokens_used": 120, "cost_usd": 0.01})"_j);
  EXPECT_EQ(reply["generated_files"][0]["path"], "docs/plan.MD");
  EXPECT_EQ(reply["generated_files"][0]["type"], "md");
  EXPECT_THAT(cli.calls().at(0).system_prompt, HasSubstr(to_utf8(project.path / "docs")));

  auto again = connect();
  const Json messages = next(again, "window_switched")["conversations"];
  ASSERT_EQ(messages.size(), 3);
  EXPECT_FALSE(messages[0].contains("stats"));
  EXPECT_EQ(messages[2]["id"], "msg_0003");
  EXPECT_EQ(messages[2]["toolCalls"], R"([{"name": "Write", "input": {}, "result": "ok"}])"_j);
  EXPECT_EQ(messages[2]["stats"]["inputTokens"], 100);
  EXPECT_FALSE(history()[2].contains("stats"));

  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(test::ends(cli.calls().at(0).pid));
  EXPECT_EQ(record()["title"], std::string(20, 'a') + "...");
  EXPECT_EQ(record()["session_id"], "session-1");
  EXPECT_EQ(record()["state"], "inactive");
}

TEST_F(ChatSocket, EndsAnInterruptedTurnBeforeTheNextBegins) {
  test::write_file(project.path / "docs/old.md", "old");
  cli.next(CliTurn().write("docs/first.md", "1").say("one").hang());
  cli.next(CliTurn().say("two").hang());
  auto socket = open_window();
  say(socket, "first");
  next(socket, "agent_text");

  auto frames = turn(socket, "second");
  EXPECT_THAT(outline(frames), ElementsAre("user_message", "file_generated", "assistant_message", "agent_end"));
  EXPECT_EQ(data_of(frames, "assistant_message").at(0)["content"], "one");
  EXPECT_EQ(socket.receive()["data"], (Json{{"window_id", id}, {"interleaved", true}}));

  next(socket, "agent_text");
  socket.send({{"action", "cancel"}, {"window_id", id}});
  EXPECT_THAT(outline(socket.receive_through("agent_end")), ElementsAre("assistant_message", "agent_end"));
  EXPECT_THAT(data_of(turn(socket, "third"), "agent_start"), ElementsAre(Json{{"window_id", id}}));
  EXPECT_EQ(cli.calls().size(), 1);
}

TEST_F(ChatSocket, CatchesUpAReconnectAndSavesAReplyThatNobodyWaitsFor) {
  test::write_file(project.path / "docs/old.md", "old");
  cli.next(CliTurn().say("Half").tool("Read").silent_until("back").say(" done"));
  cli.next(CliTurn().silent_until("gone").say("Alone"));
  {
    auto socket = open_window();
    say(socket, "go");
    next(socket, "tool_result");
  }
  EXPECT_EQ(status(), "processing");

  auto socket = connect();
  auto frames = socket.receive_through("agent_start");
  EXPECT_THAT(test::types_of(frames), ElementsAre("window_list", "window_switched", "agent_start"));
  EXPECT_EQ(frames.back()["data"]["accumulated_text"], "Half");
  EXPECT_EQ(frames.back()["data"]["accumulated_tool_calls"].size(), 1);
  cli.open("back");
  frames = socket.receive_through("agent_end");
  EXPECT_THAT(data_of(frames, "agent_text"), ElementsAre(Json{{"text", " done"}}));
  EXPECT_THAT(outline(frames), ElementsAre("assistant_message", "agent_end"));

  say(socket, "again");
  socket.close();
  cli.open("gone");
  EXPECT_TRUE(test::eventually([&] { return history().back()["content"] == "Alone" && status() == "idle"; }));
}

TEST_F(ChatSocket, ClosesATurnThatFailsOrLosesItsChild) {
  CliTurn denied;
  for (int denial = 0; denial < 5; ++denial) denied.tool("Write", {}, "requires approval");
  cli.next(denied);
  cli.next(CliTurn().api_error(401));
  cli.next(CliTurn().exit(1));
  cli.next(CliTurn().complain("No conversation found with session ID: session-1").exit(1));
  auto socket = open_window();

  EXPECT_THAT(outline(turn(socket, "denied")),
              ElementsAre("user_message", "agent_start", "error", "assistant_message", "agent_end"));
  EXPECT_THAT(outline(turn(socket, "refused")), ElementsAre("user_message", "agent_start", "error", "agent_end"));
  const auto frames = turn(socket, "dies");
  EXPECT_THAT(data_of(frames, "agent_start"), ElementsAre(Json{{"window_id", id}}));
  EXPECT_THAT(data_of(frames, "error"), ElementsAre("交互式进程未启动或已退出"));
  turn(socket, "forgotten");
  EXPECT_THAT(outline(turn(socket, "anew")), Contains("assistant_message"));

  const auto calls = cli.calls();
  ASSERT_EQ(calls.size(), 3);
  EXPECT_EQ(calls[1].option("--resume"), "session-1");
  EXPECT_THAT(calls[1].system_prompt, Not(IsEmpty()));
  EXPECT_FALSE(calls[2].has("--resume"));
  EXPECT_EQ(history().size(), 1 + 5 + 2);
}

TEST_F(ChatSocket, TellsWhyTheCliWouldNotRun) {
  cli.next(CliTurn().refuse_root());
  auto socket = open_window();

  EXPECT_THAT(data_of(turn(socket, "refused"), "error"), ElementsAre(HasSubstr("or, on a throw-away machine, with "
                                                                               "IS_SANDBOX=1")));
  EXPECT_THAT(outline(turn(socket, "again")), Contains("assistant_message"));
}

TEST_F(ChatSocket, HandsAttachmentsToTheCli) {
  test::write_file(project.path / "docs/attachments/a.md", "stored");
  auto socket = connect();
  Json attachments =
      R"([{"name": "a.md"}, {"content": "inline"}, {"name": "b.png", "cache_id": "gone.png"}, {"name": "none.md"}])"_j;
  attachments.push_back({{"cache_id", workspace::image_cache::save("png", "c.png")}});
  socket.send({{"message", "看"}, {"attachments", attachments}});

  EXPECT_THAT(
      outline(socket.receive_through("agent_end")),
      ElementsAre("window_list", "window_created", "user_message", "agent_start", "assistant_message", "agent_end"));
  const Json blocks = json::parse(cli.prompts().at(0));
  EXPECT_EQ(blocks[0]["text"],
            "看\n\n附件内容:\n\n--- a.md ---\nstored\n\n--- unknown ---\ninline\n\n--- b.png ---\n[图片已过期]\n");
  EXPECT_EQ(blocks[1]["source"]["data"], "cG5n");
  EXPECT_EQ(record()["title"], "新对话");
}

TEST_F(ChatSocket, ChoosesADesignGuideFromTheFifthStageOn) {
  auto socket = open_window();
  const Path references = test::sandbox().installation() / "resources/design-references";
  test::write_json(references / "INDEX.json", {{"default_design", "plain"}});
  test::write_file(references / "plain.md", "plain");
  test::write_json(project.path / ".delvare/product/summary.json", {{"product_name", "电商 dashboard"}});
  turn(socket, "early");
  EXPECT_FALSE(files::exists(project.path / "DESIGN.md"));
  server.put(base + "/windows/" + id + "/stages/current", {{"stage_id", 5}});
  turn(socket, "late");
  EXPECT_TRUE(files::exists(project.path / "DESIGN.md"));
}

TEST_F(ChatSocket, ManagesWindowsAndRefusesIdsThatAreNoFileNames) {
  EXPECT_EQ(server.connect("/ws/testing-chat/nobody").receive(), R"({"type": "error", "data": "项目不存在"})"_j);
  const Path features = test::write_file(project.path / ".delvare/feature-list.json", "[]");
  auto socket = open_window("assistant");
  for (const char* action : {"delete_window", "switch_window", "none"}) {
    socket.send({{"action", action}, {"window_id", "../../feature-list"}, {"message", "x"}});
    EXPECT_EQ(socket.receive(), R"({"type": "error", "data": "非法路径"})"_j);
  }
  EXPECT_EQ(files::read_text(features), "[]");

  socket.send({{"action", "rename_window"}, {"window_id", "unknown"}, {"title", "t"}});
  EXPECT_EQ(socket.receive()["type"], "window_renamed");

  // The file appears once the subshell has ended, and the orphan has no parent in the CLI's tree.
  cli.next(CliTurn()
               .shell("(setsid sleep 600 >/dev/null 2>&1 & echo $! >orphan.part); mv orphan.part orphan")
               .say("busy")
               .hang());
  say(socket, "go");
  next(socket, "agent_text");
  const int orphan = test::await_pid_in(project.path / "orphan");
  socket.send({{"action", "delete_window"}, {"window_id", id}});
  // The CLI may still end its turn between losing its input and being killed.
  EXPECT_THAT(outline(socket.receive_through("agent_end")), Not(Contains("error")));
  const auto frames = socket.receive_through("window_list");
  EXPECT_THAT(outline(frames), ElementsAre("window_deleted", "window_list"));
  EXPECT_EQ(frames.back()["data"], R"({"windows": [], "active_window_id": null})"_j);
  EXPECT_TRUE(test::ends(cli.calls().at(0).pid));
  EXPECT_TRUE(test::ends(orphan));
  EXPECT_THAT(files::list(project.path / ".delvare/qa/conversations"), IsEmpty());
}

TEST_F(ChatSocket, DeletesAWindowWhateverTraceIdItIsAskedUnder) {
  cli.next(CliTurn().say("busy").hang());
  auto socket = open_window();
  say(socket, "go");
  next(socket, "agent_text");
  http::ClientRequest deletion{.method = "DELETE", .url = base + "/windows/" + id};
  deletion.headers.add("x-trace-id", std::string(300, 't'));
  EXPECT_EQ(server.send(deletion).json(), R"({"success": true})"_j);
  EXPECT_TRUE(test::ends(cli.calls().at(0).pid));
}

struct ProductRoutes : ChatSocket {};

TEST_F(ProductRoutes, KeepDocumentsRequirementsAndOldHistories) {
  const Json document = {{"doc_type", "prd"}, {"title", "书店"}, {"content", "text"}};
  EXPECT_EQ(server.post(base + "/documents", document).json()["success"], true);
  EXPECT_THAT(json::text(server.get(base + "/documents?doc_type=prd").json(), "documents"), HasSubstr("书店"));
  EXPECT_EQ(server.post("/api/products/nobody/documents", document).json(),
            R"({"success": false, "error": "项目不存在"})"_j);
  EXPECT_EQ(server.post("/api/products/nobody/requirements", {{"title", "t"}}).status, 422);

  server.post(base + "/requirements",
              R"({"title": "搜索", "description": "", "reach": 9, "impact": 2, "confidence": 1, "effort": 1})"_j);
  EXPECT_THAT(json::text(server.post(base + "/requirements/prioritize").json(), "requirements"), HasSubstr("搜索"));

  const std::string assistant = "/api/assistant/" + project.id;
  test::write_json(project.path / ".delvare/qa/.delvare/product/conversations.json",
                   R"({"conversations": [{"content": "a"}, {"content": "b"}]})"_j);
  EXPECT_EQ(server.get(assistant + "/conversations?limit=1").json(),
            R"({"success": true, "conversations": [{"content": "b"}], "total": 2})"_j);
  EXPECT_EQ(server.get(assistant + "/windows").json()["active_window_id"], "win_default");
  EXPECT_EQ(server.get(assistant + "/windows/win_default/conversations").json()["conversations"].size(), 2);
  EXPECT_EQ(server.get(assistant + "/conversations").json()["total"], 0);
}

TEST_F(ProductRoutes, ServeGeneratedFilesAndBothChannels) {
  const std::string files = "/api/projects/" + project.id + "/files";
  test::write_file(project.path / "docs/sub/报告.pdf", "pdf");
  EXPECT_EQ(server.get(files).json()["generated"][0]["path"], "docs/sub/报告.pdf");
  const auto pdf = server.get(files + "/download/generated/sub/%E6%8A%A5%E5%91%8A.pdf");
  EXPECT_EQ(pdf.headers.get("content-type"), "application/pdf");
  EXPECT_EQ(pdf.headers.get("content-disposition"), "inline; filename*=UTF-8''sub/%E6%8A%A5%E5%91%8A.pdf");

  server.send_multipart("POST", files + "/upload?channel=assistant", {{"file", "note", "a.md"}});
  const auto note = server.get(base + "/download/attachment/a.md");
  EXPECT_EQ(note.body, "note");
  EXPECT_EQ(note.headers.get("content-disposition"), "attachment; filename*=UTF-8''a.md");
  EXPECT_EQ(server.get(base + "/download/generated/a.md").json(), R"({"error": "文件不存在"})"_j);
  EXPECT_EQ(server.del(base + "/files/generated/a.md").json()["error"], "文件不存在或已被删除");
  EXPECT_EQ(server.del(files + "/attachment/a.md?channel=assistant").json()["success"], true);
}

TEST_F(ProductRoutes, MoveAWindowThroughItsStages) {
  const std::string window = base + "/windows/" + json::text(server.post(base + "/windows?title=t").json(), "id");
  EXPECT_EQ(server.patch(window, {{"title", "new"}}).json()["success"], true);
  EXPECT_EQ(server.patch(base + "/windows/other", {{"title", "new"}}).json()["success"], false);
  EXPECT_EQ(server.post(window + "/stages/1/complete", R"({"outputs": ["a"]})"_j).json()["stages"]["current_stage"], 2);
  const auto unknown_stage = server.put(window + "/stages/current", {{"stage_id", 9}});
  EXPECT_EQ(unknown_stage.status, 422);
  EXPECT_EQ(unknown_stage.json(), R"({"detail": "无效阶段 ID: 9"})"_j);
  EXPECT_EQ(server.post(base + "/windows/a..b/stages/reset").json(), R"({"error": "非法路径"})"_j);
  EXPECT_EQ(server.get("/api/products/nobody/windows").json(), R"({"error": "项目不存在"})"_j);
}

TEST_F(ProductRoutes, RunOneConversionAtATimeAndTellItsResultOnce) {
  const auto start = [&](const char* strategy) {
    return server.post(base + "/generate-dev-requirements?strategy=" + strategy).json();
  };
  const auto poll = [&] { return server.get(base + "/dev-requirements-result").json(); };
  const auto cancel = [&] { return server.post(base + "/cancel-dev-requirements").json(); };
  const test::ScriptedModel model;
  model.select_in(server, {{"model", "claude-sonnet-4-6"}});
  EXPECT_EQ(cancel(), R"({"success": false, "message": "没有正在运行的任务"})"_j);
  EXPECT_EQ(server.post(base + "/generate-dev-requirements?strategy=replace").status, 422);
  EXPECT_EQ(start("auto"), R"({"success": false, "needs_confirmation": true})"_j);

  auto socket = open_window();
  cli.otherwise(CliTurn().silent_until("planning"));
  EXPECT_EQ(start("overwrite"), R"({"started": true})"_j);
  ASSERT_TRUE(test::eventually([&] { return cli.reached("planning"); }));
  const Json running = poll();
  EXPECT_EQ(running["status"], "running");
  EXPECT_EQ(start("merge"), R"({"success": false, "error": "已有生成任务正在运行"})"_j);
  EXPECT_EQ(poll(), running);

  EXPECT_EQ(cancel(), R"({"success": true, "message": "已取消"})"_j);
  EXPECT_TRUE(test::ends(cli.calls().at(0).pid));
  EXPECT_EQ(poll(), R"({"status": "done", "success": false, "error": "已取消"})"_j);
  EXPECT_EQ(poll(), R"({"status": "idle"})"_j);
  EXPECT_EQ(server.get(base + "/dev-initialized").json(), R"({"initialized": false})"_j);
}

}  // namespace
}  // namespace quorvin
