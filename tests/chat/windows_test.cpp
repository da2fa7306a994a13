#include <future>

#include "chat/prompts.h"
#include "chat/windows/window_manager.h"
#include "core/projects/project_config.h"
#include "support/agent_world.h"
#include "support/fake_cli.h"

namespace quorvin::chat {
namespace {

struct TurnCounter : SessionListener {
  std::string system_prompt() const override { return "prompt"; }
  void on_event(const Session&, const Json& event) override { turns += event["type"] == "turn_complete"; }
  void on_break(const Session&, agent::SessionBreak) override {}

  std::atomic<int> turns = 0;
};

struct ChatWindows : testing::Test, test::AgentWorld {
  Window add_window() const { return {chat, json::text(chat.store().create_window(), "id")}; }

  void talk(WindowManager& manager, const Window& window) {
    const int before = listener->turns;
    manager.send_message_nowait(window, "hello", listener, [](const Session&) {});
    ASSERT_TRUE(test::eventually([&] { return listener->turns > before; }));
  }

  Json stored(std::size_t position) const { return chat.store().load()["windows"][position]; }

  const Chat chat{project, PRODUCT_MODULE};
  const Path folder = project.path / ".delvare/product";
  const std::shared_ptr<TurnCounter> listener = std::make_shared<TurnCounter>();
  test::FakeCli cli;
};

TEST_F(ChatWindows, SuspendsAnIdleSession) {
  WindowManager manager(runtime, 0s);
  chat.store().save_session_id(add_window().id, "earlier");
  try {
    manager.send_message_nowait({chat, json::text(stored(0), "id")}, "hello", listener, [](const Session&) {});
  } catch (const std::runtime_error&) {  // The timer may have been the quicker.
  }
  EXPECT_TRUE(test::eventually([&] { return stored(0)["suspend_reason"] == "manual deactivate"; }));
  EXPECT_EQ(stored(0)["session_id"], "earlier");
  EXPECT_EQ(manager.list_windows(chat)["windows"][0]["is_active"], false);
}

TEST_F(ChatWindows, EvictsTheFirstRegisteredSession) {
  WindowManager manager(runtime);
  const Window windows[] = {add_window(), add_window(), add_window(), add_window()};
  for (const int index : {0, 1, 2, 0, 3}) talk(manager, windows[index]);

  EXPECT_TRUE(test::eventually([&] { return stored(3)["session_id"] == "session-1"; }));
  EXPECT_TRUE(test::ends(cli.calls().at(0).pid));
  EXPECT_EQ(stored(3)["state"], "active");
  EXPECT_EQ(stored(3)["message_count"], 4);
  EXPECT_EQ(manager.list_windows(chat)["windows"][3]["is_active"], false);
  EXPECT_EQ(manager.list_windows(chat)["windows"][2]["is_active"], true);
}

TEST_F(ChatWindows, ResumesUnderANewProvider) {
  WindowManager manager(runtime);
  const Window window = add_window();
  talk(manager, window);
  core::ProjectConfig(project.path).set_provider_instance_id("other");
  talk(manager, window);

  const auto calls = cli.calls();
  ASSERT_EQ(calls.size(), 2);
  EXPECT_TRUE(test::ends(calls[0].pid));
  EXPECT_EQ(calls[1].option("--resume"), "session-1");
}

TEST_F(ChatWindows, FindsWindowsAtAnyDepthOfTheHome) {
  const Chat nested(core::Project{.path = test::sandbox().home() / "a/b"}, UAT_MODULE);
  nested.store().create_window("nested");
  const Json rows = WindowManager(runtime).snapshot_windows();
  const auto row =
      std::ranges::find(rows, Json(nested.project_dir), [](const Json& row) { return row["project_dir"]; });
  ASSERT_NE(row, rows.end());
  EXPECT_EQ((*row)["module"], "uat_chat");
  EXPECT_EQ((*row)["title"], "nested");
}

TEST_F(ChatWindows, LosesNoWindowToOtherWritersOrADamagedFile) {
  test::write_file(folder / "windows.json", "{half");
  EXPECT_FALSE(chat.store().rename_window("unknown", "title"));
  EXPECT_EQ(files::read_text(folder / "windows.json"), "{half");

  std::vector<std::future<Window>> writers;
  for (int count = 0; count < 8; ++count)
    writers.push_back(std::async(std::launch::async, [&] { return add_window(); }));
  writers.clear();
  EXPECT_EQ(chat.store().load()["windows"].size(), 8);
  EXPECT_EQ(files::read_text(folder / "windows.json.corrupt"), "{half");

  chat.store().remove_window(json::text(stored(0), "id"));
  EXPECT_EQ(chat.store().load()["active_window_id"], stored(0)["id"]);
  chat.store().remove_window("../windows");
  chat.store().save_conversation("../windows", {{"content", "x"}});
  EXPECT_FALSE(test::read_json(folder / "windows.json").contains("conversations"));
}

TEST_F(ChatWindows, MakesAWindowOfTheOldConversation) {
  test::write_json(folder / "session.json", {{"session_id", "old"}});
  test::write_json(folder / "conversations.json",
                   R"({"conversations": [{"timestamp": "1"}, {"content": "最后", "timestamp": "2"}]})"_j);
  chat.store().migrate_if_needed();

  EXPECT_EQ(test::read_json(folder / "windows.json"), R"({"windows": [{"id": "win_default", "title": "默认对话",
      "session_id": "old", "created_at": "1", "updated_at": "2", "message_count": 2, "last_message_preview": "最后",
      "state": "inactive", "last_runner_pid": null, "last_active_at": null, "suspend_reason": "", "last_error": ""}],
      "active_window_id": "win_default"})"_j);
  EXPECT_EQ(chat.store().load_conversations("win_default").size(), 2);
  EXPECT_TRUE(files::exists(folder / "conversations.json.bak"));
}

TEST(ChatPrompts, ShowTheProjectsDataAndItsNewestTestRun) {
  const Path project = test::sandbox().add_project().path;
  const Path hidden = project / ".delvare";
  EXPECT_THAT(build_assistant_system_prompt(project),
              EndsWith(fmt::format("直接回复\n\n## 项目路径\n\n项目根目录: `{}`", project)));
  EXPECT_THAT(build_testing_chat_system_prompt(project), EndsWith("`\n\n## 测试运行结果\n\n暂无测试运行记录。"));

  const Path runs = test::write_file(hidden / "testing/test-runs.json", "{");
  test::write_file(hidden / "testing/reports/a.html", "");
  EXPECT_THAT(build_assistant_system_prompt(project),
              EndsWith(fmt::format("文件\n\n- `{}/` — 测试运行数据", hidden / "testing")));
  EXPECT_THAT(build_testing_chat_system_prompt(project), EndsWith("（读取失败，请用 Read 工具查看）"));

  Json history = R"({"runs": [{"framework": "pytest", "summary": {"total": 12, "duration": 1.5}}, {}]})"_j;
  history["runs"][0]["tests"] = Json::array_t(12, Json{{"status", "failed"}, {"error", std::string(300, 'e')}});
  test::write_json(runs, history);
  const Path report = test::write_file(hidden / "testing/reports/b.md", "");
  std::string expected =
      "共 2 次运行记录\n\n最近一次运行 (未知):\n- 框架: pytest\n- 总计: 12, 通过: 0, 失败: 0, 跳过: 0\n- 耗时: "
      "1.5\n\n失败的测试:";
  for (int count = 0; count < 10; ++count) expected += "\n- 未知: " + std::string(100, 'e');
  EXPECT_THAT(build_testing_chat_system_prompt(project), HasSubstr(expected + "\n\n## 测试报告"));
  EXPECT_THAT(build_testing_chat_system_prompt(project), HasSubstr(fmt::format("最新报告: `{}`", report)));
}

}  // namespace
}  // namespace quorvin::chat
