#include "base/text.h"
#include "core/ports/allocation.h"
#include "runtime/containers/daemon.h"
#include "runtime/containers/runtime_manager.h"
#include "runtime/machine_model.h"
#include "server/services.h"
#include "support/fake_cli.h"
#include "support/fake_docker.h"
#include "support/testing.h"

namespace quorvin::runtime {
namespace {

using test::CliTurn;
using test::sandbox;

auto fails_with(auto message) {
  return testing::ThrowsMessage<std::runtime_error>(message);
}

class Containers : public testing::Test {
 protected:
  void write_compose_file(std::string_view content = "services: {}") {
    test::write_file(compose_file(project.path), content);
  }
  void write_meta() {
    test::write_file(project.path / ".delvare/project-meta.json", R"({"runtime_services": ["frontend", "backend"]})");
  }

  const core::Project project = sandbox().add_project();
  const test::FakeDocker docker;
  test::FakeCli cli;
  server::Services services;
  ContainerRuntime containers{
      services.registry, services.ports, services.agents, {.daemon_poll = 1ms, .first_retry_delay = 1ms}};
  const RuntimeManager manager{containers, project.path, {}};

  std::vector<std::string> lines;
  const agent::EventCallback collect = [this](const Json& event) {
    if (event["type"] == "agent_text") lines.push_back(json::text(event["data"], "text"));
  };
};

TEST_F(Containers, ABuildIsLoggedWhateverItsListenerDoesAndOnlyFiveLogsStay) {
  EXPECT_THAT([&] { manager.build_images({}); }, fails_with("docker-compose.yml 不存在，请先生成配置"));
  write_compose_file();
  for (int day = 1; day <= 6; ++day) {
    test::write_file(project.path / fmt::format(".delvare/docker-build-2020010{}T000000.log", day), "");
  }
  docker.on("build", R"(printf '  one \n\n10%%\r20%%\r\n'; printf 'bad \377\n' >&2)");
  docker.on("image", "exit 1");

  const Path log = manager.build_images([](const Json&) { throw std::runtime_error("gone"); });

  EXPECT_EQ(os::read_file(log), "正在构建镜像...\none\n10%\n20%\nbad \uFFFD\n");
  ASSERT_EQ(list_build_logs(project.path).size(), 5u);
  EXPECT_EQ(list_build_logs(project.path).back().timestamp, "20200103T000000");
  EXPECT_THAT(docker.commands(), ElementsAre("info", "info", "compose build", "image prune -f"));
  EXPECT_THAT(sandbox().calls("docker")[2], ElementsAre("compose", "-f", compose_file(project.path), "build"));
}

TEST_F(Containers, ACommandThatOutstaysItsOutputIsKilled) {
  write_compose_file();
  for (const char* command : {"build", "up"}) docker.on(command, "exec >&- 2>&-; await never");
  ContainerRuntime impatient(services.registry, services.ports, services.agents, {.exit_wait = 1ms});
  const RuntimeManager hurried(impatient, project.path, {});

  EXPECT_THAT([&] { hurried.build_images({}); }, fails_with("构建超时（超过 30 分钟）"));
  EXPECT_THAT([&] { hurried.start_containers_only(collect); }, fails_with(StartsWith("启动超时")));
  EXPECT_THAT(lines, ElementsAre("\n❌ 启动超时（超过 30 分钟），请检查网络连接或 Docker 配置"));
}

TEST_F(Containers, TheDaemonIsLaunchedAndAwaited) {
  docker.on("info", "[ -e daemon ]");
  sandbox().stand_in("open", "touch daemon");
  ensure_docker_running(Docker(), 100ms, {}, os::Platform::macos);
  EXPECT_TRUE(fs::exists("daemon"));
  EXPECT_THAT(sandbox().calls("open"), ElementsAre(ElementsAre("-a", "Docker")));

  docker.on("info", "exit 1");
  const std::size_t before = docker.commands().size();
  ensure_docker_running(Docker(), 1ms, {}, os::Platform::linux);
  EXPECT_EQ(docker.commands().size() - before, 61u);
  ASSERT_TRUE(test::eventually([] { return !sandbox().calls("sudo").empty(); }));
  EXPECT_THAT(sandbox().calls("sudo"), ElementsAre(ElementsAre("systemctl", "start", "docker")));
}

TEST_F(Containers, OwnContainersMakeWayButOtherProgramsFailTheStart) {
  bool taken = false;
  core::PortManager ports([&](int) { return !taken; });
  const int port = *core::allocated_port(ports.allocate_project_ports(project.id, project.path), "frontend");
  taken = true;
  sandbox().stand_in("lsof", "echo 4242");
  sandbox().stand_in("ps", "echo docker-proxy");
  ContainerRuntime crowded(services.registry, ports, services.agents);
  const RuntimeManager starter(crowded, project.path, {});

  write_compose_file(fmt::format("services: {{web: {{ports: ['{}:80']}}}}", port));
  starter.start_services({});
  EXPECT_THAT(docker.commands(), ElementsAre("info", "compose down --timeout 10", "compose up -d"));

  write_compose_file(fmt::format("services: {{web: {{ports: ['81:81', '{}:80']}}}}", port));
  EXPECT_THAT([&] { starter.start_containers_only({}); },
              fails_with("端口冲突，无法启动: 端口 81 已被 PID 4242 占用，请手动释放后重试"));
  EXPECT_EQ(docker.commands().back(), "compose down --timeout 10");
}

TEST_F(Containers, StartingServicesGeneratesOnlyWhatIsMissingUnlessForced) {
  EXPECT_THAT([&] { RuntimeManager(containers, sandbox().home(), {}).generate_config({}); },
              fails_with("项目未注册，无法解析端口分配 owner"));
  EXPECT_THAT([&] { manager.start_services({}); }, fails_with("无法根据 project-meta.json 推断需要分配端口的服务"));
  write_meta();
  cli.otherwise(CliTurn().write("docker-compose.yml", "services: {}").say("no verdict"));

  manager.start_services({});
  manager.start_services({});
  ASSERT_EQ(cli.calls().size(), 1u);
  EXPECT_EQ(docker.commands().back(), "compose up -d");
  const Json ports = core::load_project_allocated_ports(project.path);
  EXPECT_THAT(cli.prompts()[0], HasSubstr(fmt::format("- frontend: {}\n- backend: {}\n", ports["frontend"].dump(),
                                                      ports["backend"].dump())));
  EXPECT_THAT(cli.prompts()[0], HasSubstr("```json\n{\"runtime_services\""));

  manager.start_services({}, true);
  EXPECT_EQ(cli.calls().size(), 2u);
  EXPECT_THAT(text::join(docker.commands(), ";"), EndsWith("compose up -d --build;image prune -f"));
}

TEST_F(Containers, TheAgentsLastFlatVerdictCountsAndItGetsThreeFreshAttempts) {
  write_meta();
  cli.next(CliTurn().say(R"({"success": true} then {"success": false, "error": "x"} {"success": [...]})"));
  cli.next(CliTurn().api_error(401));
  cli.next(CliTurn().say(R"({"success": true, "detail": {"a": 1}})"));
  EXPECT_THAT([&] { manager.generate_config({}); }, fails_with("Docker 配置生成失败: 已重试 3 次，仍未成功"));
  ASSERT_EQ(cli.calls().size(), 3u);
  EXPECT_FALSE(cli.calls()[2].has("--resume"));

  cli.otherwise(CliTurn().api_error(401));
  EXPECT_THAT([&] { manager.generate_config({}); },
              fails_with(testing::AllOf(StartsWith("Docker 配置生成失败: "), Not(HasSubstr("已重试")))));
}

TEST_F(Containers, ACliThatRefusesToRunGetsNoSecondAttempt) {
  write_meta();
  cli.otherwise(CliTurn().refuse_root());
  EXPECT_THAT([&] { manager.generate_config({}); }, fails_with(HasSubstr("with IS_SANDBOX=1")));
  EXPECT_EQ(cli.calls().size(), 1u);
}

TEST(DockerProgram, ItsFolderJoinsThePathOnce) {
  const std::string path = *os::get_env("PATH");
  EXPECT_EQ(Docker("/opt/tool/docker").info().env->at("PATH"), "/opt/tool:" + path);
  EXPECT_EQ(Docker().info().env->at("PATH"), path);
}

TEST(MachineModel, IsAskedOfEachSystemInItsOwnWay) {
  EXPECT_EQ(machine_model({}, os::Platform::windows), "");
  sandbox().stand_in("wmic", R"(printf '\r\r\nName=Book = 2 \r\r\n')");
  sandbox().stand_in("sysctl", "echo Mac14,2");
  EXPECT_EQ(machine_model({}, os::Platform::windows), "Book = 2");
  EXPECT_EQ(machine_model({}, os::Platform::macos), "Mac14,2");
}

}  // namespace
}  // namespace quorvin::runtime
