#include "base/regex.h"
#include "support/agent_world.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;
using test::ServerProcess;

std::vector<Json> install_log() {
  return test::read_json_lines(sandbox().data_dir() / "install-log.jsonl");
}

std::string start_job(const ServerProcess& server, const std::string& what) {
  return json::text(server.post("/api/system/install/" + what).json()["job"], "job_id");
}

[[nodiscard]] bool is_called_with(const char* program, const std::string& argument) {
  return test::eventually([&] { return testing::Value(sandbox().calls(program), Contains(ElementsAre(argument))); });
}

TEST(SystemRoutes, ReportTheToolchainAfreshAndRefuseWhatCannotBeInstalled) {
  sandbox().stand_in("node", "echo v99.0.0");
  const ServerProcess server;
  Json report = server.get("/api/runtime-check").json();
  EXPECT_EQ(report["ready"], false);
  EXPECT_EQ(report["summary"], R"({"required_total": 5, "required_ok": 3, "optional_total": 2, "optional_ok": 1})"_j);
  EXPECT_EQ(report["dependencies"][3],
            R"({"id": "claude_cli", "name": "Claude Code CLI", "required": true,
                "description": "Quorvin 通过 Claude CLI 执行 AI 代理任务。", "status": "check_failed", "version": "",
                "error": "无法执行 claude --version",
                "install": [{"label": "npm", "command": "npm install -g @anthropic-ai/claude-code"}],
                "help_url": "https://docs.anthropic.com/", "auto_installable": true, "install_plan_id": "claude_cli",
                "missing_prerequisites": []})"_j);
  EXPECT_EQ(server.get("/api/system/install/plans").json()["plans"].size(), 2);

  for (const char* program : {"claude", "npx"}) sandbox().stand_in(program, "true");
  EXPECT_EQ(server.post("/api/system/runtime-check/retry").json()["ready"], true);
  EXPECT_EQ(server.post("/api/system/install/batch/auto-setup").status, 400);
  EXPECT_EQ(server.post("/api/system/install/git").json(), R"({"detail": "未知依赖: git"})"_j);
  EXPECT_EQ(server.get("/api/system/install/nothing").status, 404);
  auto socket = server.connect("/ws/install/nothing");
  EXPECT_EQ(socket.receive(), R"({"type": "error", "data": {"message": "未找到对应的安装任务"}})"_j);
  EXPECT_FALSE(socket.receive_text());
}

TEST(SystemRoutes, StreamAnInstallToTheLatestSocket) {
  sandbox().stand_in("node", "echo v99.0.0");
  sandbox().stand_in("npm", R"(printf '%s\r\n\n' "$CI $NO_COLOR $FORCE_COLOR"
                               until [ -e ~/go ]; do sleep 0.01; done; printf 'a\377' >&2)");
  const ServerProcess server(os::Environment{{"CI", "mine"}});
  const std::string id = start_job(server, "claude_cli");
  EXPECT_TRUE(Regex("install-claude_cli-[0-9a-f]{8}").matches(id)) << id;
  const auto again = server.post("/api/system/install/claude_cli");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json()["detail"], "Claude Code CLI 正在安装中");

  auto earlier = server.connect("/ws/install/" + id);
  earlier.receive();
  auto socket = server.connect("/ws/install/" + id);
  EXPECT_EQ(socket.receive()["data"]["timeout_sec"], 300);
  earlier.close();
  test::write_file(sandbox().home() / "go", "");
  for (const char* line : {"$ npm install -g @anthropic-ai/claude-code", "mine 1 0", "a\uFFFD"}) {
    EXPECT_EQ(socket.receive()["data"]["line"], line);
  }
  EXPECT_EQ(socket.receive()["data"]["runtime_check"]["platform"], "Linux");
  EXPECT_EQ(server.get("/api/system/install/" + id).json()["job"]["status"], "completed");
  ASSERT_TRUE(test::eventually([] { return install_log().size() == 1; }));
  EXPECT_EQ(install_log()[0]["job_id"], id);
}

TEST(SystemRoutes, ACancelAndTheShutdownKillTheInstallerAndAreLogged) {
  sandbox().stand_in("node", "echo v99.0.0");
  sandbox().stand_in("npm", "echo $$ >~/installer; sleep 600");
  const Path pid_file = sandbox().home() / "installer";
  ServerProcess server;
  auto socket = server.connect("/ws/install/" + start_job(server, "claude_cli"));
  test::await_pid_in(pid_file);
  socket.send_text("[]");
  socket.send({{"action", "cancel"}});
  socket.receive_through("cancelled");

  fs::remove(pid_file);
  const Json batch = server.post("/api/system/install/batch/auto-setup").json();
  EXPECT_EQ(batch["job"]["command"], "Claude Code CLI → Playwright Chromium");
  EXPECT_EQ(batch["job"]["phases"], batch["phases"]);
  const int installer = test::await_pid_in(pid_file);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(test::ends(installer));

  std::vector<std::string> ends;
  for (const Json& line : install_log()) ends.push_back(json::text(line, "status") + json::display(line, "exit_code"));
  EXPECT_THAT(ends, ElementsAre("cancelled-9", "cancelled-1"));
}

TEST(SystemRoutes, OpenersGetOneArgumentThatIsNoOption) {
  const ServerProcess server(os::Environment{{"DELVARE_DESKTOP_BASE_URL", "http://127.0.0.1:1/"}});
  EXPECT_EQ(server.post("/api/open-in-vscode", {{"path", "--new; $(x)"}}).json(), R"({"success": true})"_j);
  EXPECT_TRUE(is_called_with("code", "./--new; $(x)"));

  const auto open = [&](const char* target) { return server.post("/api/open-external", {{"target", target}}).json(); };
  EXPECT_EQ(open(" "), R"({"success": false, "error": "目标地址为空"})"_j);
  EXPECT_EQ(open("--help"), R"({"success": false, "error": "打开失败: --help"})"_j);
  EXPECT_EQ(open(" /docs "), R"({"success": true, "target": "http://127.0.0.1:1/docs"})"_j);
  EXPECT_TRUE(is_called_with("xdg-open", "http://127.0.0.1:1/docs"));

  const Path file = test::write_file(sandbox().home() / "notes/a.txt", "");
  fs::create_symlink(file, sandbox().home() / "link");
  EXPECT_EQ(server.post("/api/open-path", {{"path", "~/link"}}).json()["path"], file.string());
  EXPECT_TRUE(is_called_with("xdg-open", file.parent_path()));
  EXPECT_EQ(server.post("/api/open-path", {{"path", "/no/such"}}).json()["error"], "路径不存在: /no/such");
  EXPECT_EQ(server.post("/api/open-path", Json::object()).status, 422);
}

}  // namespace
}  // namespace quorvin
