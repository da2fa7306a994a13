#include "base/text.h"
#include "support/fake_cli.h"
#include "support/fake_docker.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::CliTurn;
using test::sandbox;
using test::types_of;

class RuntimeRoutes : public testing::Test {
 protected:
  std::string route(std::string_view name, std::string_view query = "") const {
    return fmt::format("/api/runtime/{}?project_id={}{}", name, project.id, query);
  }
  test::SocketClient connect() const { return server.connect("/ws/runtime/" + project.id); }
  void write_compose_file() const {
    test::write_file(project.path / "docker-compose.yml", "services: {database: {image: 'postgres:16'}}");
  }
  void write_meta() const {
    test::write_json(project.path / ".delvare/project-meta.json", R"({"runtime_services": ["database"]})"_j);
  }
  void let_verification_pass() const {
    write_compose_file();
    write_meta();
    docker.list_images({"postgres:16"});
    docker.list_containers(R"([{"Name": "demo-database-1", "State": "running"}])"_j);
  }

  const core::Project project = sandbox().add_project();
  const test::FakeDocker docker;
  test::FakeCli cli;
  test::ServerProcess server;
};

TEST_F(RuntimeRoutes, WithoutDockerTheStatusDescribesTheMachine) {
  docker.on("--version", "echo broken >&2; exit 1");
  const Json status = server.get("/api/runtime/status?project_id=unknown").json();
  EXPECT_EQ(status["dockerInstalled"], false);
  EXPECT_EQ(status["dockerError"], "Docker 命令执行失败: broken");
  EXPECT_EQ(status["systemInfo"]["os"], "Linux");
  EXPECT_EQ(server.get("/api/runtime/status").status, 422);
}

TEST_F(RuntimeRoutes, TheStatusIsKeptUntilTheContainersAreStopped) {
  EXPECT_EQ(server.get("/api/runtime/status?project_id=unknown").json(), R"({"detail": "项目不存在"})"_j);
  EXPECT_THAT(server.get(route("status")).body,
              EndsWith(R"("configStatus":null,"runtimePorts":null,"hasDocker":false,"containers":[],)"
                       R"("message":"Docker 配置文件不存在"})"));

  write_compose_file();
  test::write_file(project.path / ".runtime_cache.json", "{}");
  docker.list_containers(R"([
    {"Service": "web", "State": "running", "RunningFor": "2 minutes",
     "Publishers": [7, {"PublishedPort": 0}, {"PublishedPort": 40000}]},
    "a warning", {"Name": "demo-db-1", "State": "dead", "Publishers": null}, {"State": "exited"}])"_j);
  docker.on("stop", "echo stopped");
  EXPECT_EQ(server.post(route("stop")).json(),
            R"({"success": true, "stop_result": {"success": true, "output": "stopped\n"}})"_j);

  const Json status = server.get(route("status")).json();
  EXPECT_EQ(status["dockerVersion"], test::FakeDocker::VERSION);
  EXPECT_EQ(status["configStatus"], R"({"timestamp": null, "cached": true})"_j);
  EXPECT_EQ(status["containers"], R"([{"name": "web", "status": "running", "port": 40000, "uptime": "2 minutes"},
                                      {"name": "demo-db-1", "status": "error", "port": null, "uptime": ""},
                                      {"name": "unknown", "status": "stopped", "port": null, "uptime": ""}])"_j);
  constexpr int POLLS = 10;
  for (int i = 0; i < POLLS; ++i) server.get(route("status"));
  EXPECT_LT(docker.commands().size(), POLLS);

  docker.on("stop", "printf refused >&2; exit 1");
  EXPECT_EQ(server.post(route("stop")).json(), R"({"detail": "停止失败: refused"})"_j);
  fs::remove_all(project.path);
  EXPECT_EQ(server.post(route("stop")).json(), R"({"detail": "项目路径不存在"})"_j);
}

TEST_F(RuntimeRoutes, LogsAreReadButNoOptionReachesTheTool) {
  EXPECT_EQ(server.get(route("logs")).json(), R"({"detail": "获取日志失败: Docker 配置文件不存在"})"_j);
  write_compose_file();
  for (const char* query : {"&container=--follow", "&tail=0", "&tail=1001"}) {
    EXPECT_EQ(server.get(route("logs", query)).status, 422) << query;
  }
  EXPECT_THAT(docker.commands(), IsEmpty());

  docker.on("logs", R"(printf %s "$*"; echo ignored >&2; exit 1)");
  EXPECT_EQ(server.get(route("logs")).json(), R"({"success": true, "logs": "--tail 100"})"_j);
  EXPECT_EQ(server.get(route("logs", "&container=web&tail=5")).json()["logs"], "--tail 5 web");
}

TEST_F(RuntimeRoutes, BuildLogsAreCountedFromTheNewest) {
  EXPECT_EQ(server.get(route("build-log", "&index=3")).json(),
            R"({"success": true, "log": "暂无日志", "index": 0, "total": 0, "logs": []})"_j);
  test::write_file(project.path / ".delvare/docker-build-1.log", "old");
  test::write_file(project.path / ".delvare/docker-build-2.log", "new");
  EXPECT_EQ(server.get(route("build-log", "&index=1")).json()["log"], "old");
  EXPECT_EQ(server.get(route("build-log", "&index=7")).json(), R"({"success": true, "log": "new", "index": 0,
    "total": 2, "logs": [{"index": 0, "name": "docker-build-2.log", "timestamp": "2"},
                         {"index": 1, "name": "docker-build-1.log", "timestamp": "1"}]})"_j);
  EXPECT_EQ(server.get(route("build-log", "&index=-1")).status, 422);
}

using RuntimeSocket = RuntimeRoutes;

TEST_F(RuntimeSocket, AGenerationReportsTheAgentsWorkAndVerdict) {
  auto stranger = server.connect("/ws/runtime/unknown");
  stranger.send({{"action", "start"}});
  EXPECT_EQ(stranger.receive(), R"({"type": "error", "data": {"message": "项目不存在"}})"_j);

  write_meta();
  const Json nameless =
      R"({"type": "assistant", "message": {"content": [{"type": "tool_use", "id": "t", "input": {}}]}})"_j;
  cli.next(CliTurn().tool("Bash").print(nameless).tool("").say(
      R"({"success": true, "services": ["database"], "running": true})"));
  auto socket = connect();
  socket.send({{"action", "dance"}});
  socket.send({{"action", "regenerate_config"}});
  const auto frames = socket.receive_through("generate_config_completed");

  ASSERT_THAT(types_of(frames), ElementsAre("generate_config_started", "runtime_log", "runtime_log", "runtime_log",
                                            "runtime_log", "generate_config_completed"));
  EXPECT_EQ(frames[1]["data"]["line"], "[工具调用] Bash");
  EXPECT_EQ(frames[2]["data"]["line"], "[工具调用] unknown");
  EXPECT_EQ(frames[3]["data"]["line"], "[工具调用] unknown");
  EXPECT_EQ(frames[5]["data"], R"({"message": "配置生成完成，服务已启动", "running": true, "services": ["database"],
                                   "code_issues": null})"_j);
  EXPECT_THAT(cli.calls()[0].system_prompt, HasSubstr("Phase 4.5"));
}

TEST_F(RuntimeSocket, ABuildIsReplayedToAReloadedPageAndEndsInTheVerification) {
  let_verification_pass();
  docker.on("build", "echo step 1; await built; echo step 2");
  auto old_page = connect();
  old_page.send({{"action", "build_and_start"}});
  const std::vector<Json> so_far{old_page.receive(), old_page.receive(), old_page.receive()};
  EXPECT_EQ(so_far.back()["data"]["line"], "step 1");
  EXPECT_EQ(server.get(route("task-status")).json(), R"({"success": true, "is_running": true})"_j);

  auto page = connect();
  for (const Json& frame : so_far) EXPECT_EQ(page.receive(), frame);
  old_page.close();
  docker.open("built");

  for (const char* line : {"step 2", ">>> 开始启动容器...", "\nOK 容器启动成功"}) {
    EXPECT_EQ(page.receive()["data"]["line"], line);
  }
  const auto frames = page.receive_through("build_and_start_completed");
  EXPECT_THAT(types_of(frames),
              ElementsAre("runtime_verification_start", "runtime_verification_passed", "build_and_start_completed"));
  EXPECT_EQ(frames.back()["data"]["start_result"]["message"], "容器启动完成");

  page.send({{"action", "start"}});
  EXPECT_EQ(page.receive_through("start_completed").front()["type"], "start_started");
}

TEST_F(RuntimeSocket, AFailedStepIsNeverReportedAsASuccess) {
  let_verification_pass();
  for (const char* command : {"build", "up"}) docker.on(command, "exit 3");
  auto socket = connect();

  socket.send({{"action", "build_and_start"}});
  EXPECT_EQ(socket.receive_through("error").back()["data"]["message"], "构建并启动失败: 镜像构建失败 (exit code: 3)");

  socket.send({{"action", "start"}});
  const auto frames = socket.receive_through("error");
  EXPECT_THAT(types_of(frames), ElementsAre("start_started", "runtime_log", "runtime_verification_start", "error"));
  EXPECT_EQ(frames.back()["data"]["message"], "启动失败: 容器启动失败 (exit code: 3)");

  docker.on("images", "printf down >&2; exit 1");
  socket.send({{"action", "start"}});
  EXPECT_THAT(json::texts(socket.receive_through("runtime_verification_failed").back()["data"]["issues"]),
              ElementsAre(StartsWith("[Docker 镜像检查]")));
}

TEST_F(RuntimeSocket, ACancelAndTheShutdownKillWhatRuns) {
  let_verification_pass();
  docker.on("up", "echo $$; await never");
  cli.otherwise(CliTurn().say("working").hang());
  auto socket = connect();
  const auto start = [&] {
    socket.send({{"action", "start"}});
    EXPECT_EQ(socket.receive()["type"], "start_started");
    return static_cast<int>(text::parse_integer(json::text(socket.receive()["data"], "line")).value());
  };
  const auto cancel = [&] {
    socket.send({{"action", "cancel"}});
    EXPECT_EQ(socket.receive(), R"({"type": "cancelled", "data": {}})"_j);
  };

  cancel();
  socket.send({{"action", "generate_config"}});
  socket.receive_through("runtime_log");
  socket.send({{"action", "start"}});
  cancel();
  ASSERT_EQ(cli.calls().size(), 1u);
  EXPECT_FALSE(os::is_process_running(cli.calls()[0].pid));

  const int cancelled = start();
  cancel();
  EXPECT_FALSE(os::is_process_running(cancelled));
  EXPECT_THAT(docker.commands(), ElementsAre("info", "compose up -d"));

  const int abandoned = start();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_FALSE(os::is_process_running(abandoned));
}

}  // namespace
}  // namespace quorvin
