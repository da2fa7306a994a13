#include <thread>

#include "base/text.h"
#include "core/ports/allocation.h"
#include "core/ports/compose_file.h"
#include "core/ports/listeners.h"
#include "core/ports/port_detection.h"
#include "core/ports/port_environment.h"
#include "core/ports/port_manager.h"
#include "core/projects/project_meta.h"
#include "support/testing.h"

namespace quorvin::core {
namespace {

using test::sandbox;
using testing::ThrowsMessage;

class Ports : public testing::Test {
 protected:
  Json owners() const {
    Json owners = ports.get_all_allocated_ports();
    for (Json& record : owners) record = json::text(record, "project_id");
    return owners;
  }

  const Path dir = sandbox().root() / "shop";
  std::set<int> busy;
  PortManager ports{[this](int port) { return !busy.contains(port); }};
};

TEST_F(Ports, AllocationSkipsWhatIsBusyOrRegisteredUntilTheRangeEnds) {
  busy = {40001};
  ports.register_manual_port("other", 40002, 7);
  const Json allocation = R"({"frontend": 40000, "backend": 40003, "database": 40004, "redis": 40005})"_j;
  EXPECT_EQ(ports.allocate_project_ports("p1", dir), allocation);
  EXPECT_EQ(ports.allocate_project_ports("p1", dir), allocation);
  EXPECT_EQ(ports.get_project_port("p1-redis"), 40005);
  EXPECT_TRUE(ports.check_port_conflict(40002, "p1-redis"));

  for (int port = PROJECT_PORT_MIN; port < PROJECT_PORT_MAX; ++port) busy.insert(port);
  const Json before = owners();
  EXPECT_THAT([&] { ports.reallocate_project_ports("p1", dir); },
              ThrowsMessage<std::runtime_error>("无可用端口 (范围: 40000-48000)"));
  EXPECT_EQ(owners(), before);
  EXPECT_EQ(ports.allocate_port("last"), 48000);

  ports.release_port("p1");
  ports.release_port("other", 8);
  EXPECT_EQ(owners(), R"({"40002": "other", "48000": "last"})"_j);
}

TEST_F(Ports, ReconcilingKeepsWhatIsNeededUnderTheCurrentOwnerForm) {
  test::write_file(allocated_ports_path(dir), R"({"frontend": 40000, "db": 40002, "redis": 40001})");
  test::write_file(sandbox().data_dir() / "ports.json", R"({"meta": {"a": 1}, "ports": {
      "40000": {"project_id": "shop-frontend", "feature_id": 3, "created_at": "then"},
      "40001": {"project_id": "p1-redis"}, "40002": {"project_id": "shop-db"},
      "40003": {"project_id": "shop-admin-frontend"}, "odd": {"project_id": "p1"}}})");
  busy = {40000};

  EXPECT_EQ(ports.reconcile_project_ports("p1", dir, {"backend", "frontend", "mail", "db", "frontend"}),
            R"({"frontend": 40000, "database": 40002, "backend": 40004})"_j);
  EXPECT_EQ(owners(), R"({"40000": "p1-frontend", "40002": "p1-database", "40003": "shop-admin-frontend", "odd": "p1",
                          "40004": "p1-backend"})"_j);
  EXPECT_EQ(ports.get_port_info(40000),
            R"({"project_id": "p1-frontend", "feature_id": 3, "status": "allocated", "created_at": "then"})"_j);
  EXPECT_EQ(test::read_json(sandbox().data_dir() / "ports.json")["meta"], R"({"a": 1})"_j);
}

TEST_F(Ports, ACopiedProjectNeverTakesOrFreesTheOriginalsPorts) {
  const Path copy = sandbox().root() / "copy";
  ports.reconcile_project_ports("p1", dir, {"frontend"});
  fs::copy(dir, copy, fs::copy_options::recursive);

  EXPECT_THAT([&] { ports.reconcile_project_ports("p2", copy, {"frontend"}); },
              ThrowsMessage<std::runtime_error>("端口 40000 已登记给其他项目: p1-frontend"));
  ports.release_project_ports("p2", copy);
  EXPECT_EQ(ports.reallocate_project_ports("p2", copy), R"({"frontend": 40001})"_j);
  EXPECT_EQ(ports.reallocate_project_ports("p2", copy), R"({"frontend": 40002})"_j);
  EXPECT_EQ(ports.reconcile_project_ports("p2", copy, {}), Json::object());
  EXPECT_EQ(owners(), R"({"40000": "p1-frontend"})"_j);
  EXPECT_THAT([&] { ports.reallocate_project_ports("p2", copy); },
              ThrowsMessage<std::runtime_error>("无法确定需要重新分配端口的服务"));
}

TEST_F(Ports, ProjectsThatAskAtOnceGetDifferentOnes) {
  {
    std::vector<std::jthread> threads;
    for (const char* id : {"a", "b", "c", "d", "e"}) {
      threads.emplace_back([this, id] { ports.allocate_project_ports(id, dir / id); });
    }
  }
  EXPECT_EQ(owners().size(), 20);
}

TEST_F(Ports, TheEnvBlockLeavesTheUsersLinesAlone) {
  const std::string begin = "# >>> delvare managed ports >>>\n";
  const std::string end = "# <<< delvare managed ports <<<\n";
  EXPECT_EQ(sync_project_port_env_file(dir), std::nullopt);

  const Path env = test::write_file(dir / ".env", begin + "A=\xff \n\n\n");
  ports.reconcile_project_ports("p1", dir, {"frontend", "redis"});
  EXPECT_EQ(os::read_file(env), begin + "A=\xff\n\n" + begin +
                                    "FRONTEND_HOST_PORT=40000\nFRONTEND_PORT=40000\nREDIS_HOST_PORT=40001\n" + end);
  EXPECT_EQ(Json(build_project_port_env(dir, {{"BACKEND_PORT", "1"}})), R"({"BACKEND_PORT": "1",
      "BASE_URL": "http://localhost:40000", "FRONTEND_HOST_PORT": "40000", "FRONTEND_PORT": "40000",
      "REDIS_HOST_PORT": "40001", "REDIS_PORT": "40001"})"_j);

  os::append_to_file(env, "B=2");
  ports.reconcile_project_ports("p1", dir, {});
  EXPECT_EQ(os::read_file(env), begin + "A=\xff\n\n" + begin + end + "B=2");
}

TEST_F(Ports, ServicesComeFromADescriptionOfAnyShape) {
  const std::pair<const char*, ServiceKeys> cases[] = {
      {R"({"runtime_services": {"db": {}, "mail": {}, "frontend": {}}})", {"database", "frontend"}},
      {R"({"runtime_services": ["redis", 7, "redis"], "tech_stack": {"backend": "go"}})", {"redis"}},
      {R"({"runtime_services": ["mail"], "architecture": "backend-only",
           "tech_stack": {"frontend": "vue", "backend": {"queue": "Redis"}, "database": {"type": ""}}})",
       {"backend", "redis"}},
      {R"({"tech_stack": {"frontend": "vue", "database": "pg", "cache": "x"}})", {"frontend", "database", "redis"}},
      {R"({"tech_stack": "redis"})", {"backend"}},
      {"[1]", {"backend"}},
      {"{", {"backend"}},
  };
  save_project_allocated_ports(dir, {{"backend", 40000}, {"redis", "40001"}});
  for (const auto& [meta, services] : cases) {
    test::write_file(project_meta_path(dir), meta);
    EXPECT_EQ(resolve_project_required_services(dir, {"mail"}), services) << meta;
    EXPECT_EQ(get_seed_data_config(dir), Json());
  }
}

TEST_F(Ports, TheStartUpCheckTellsOwnContainersFromOtherListeners) {
  ports.reconcile_project_ports("p1", dir, {"frontend"});
  const Path compose = test::write_file(dir / "docker-compose.yml", R"(services:
  web: {ports: ["127.0.0.1:40000:80", "${FRONTEND_PORT}:3000", "8080:80", 9000]}
  bare:
  api: {ports: [{published: "8081"}, "8082", {published: "a-b"}, "8083:1"]})");
  EXPECT_THAT(get_compose_host_ports(compose), ElementsAre(40000, 8080, 8081, 8082));

  busy = {40000, 8080, 8081};
  sandbox().stand_in("lsof", "[ $1 = -iTCP:8081 ] || printf '77\\n78\\n'");
  sandbox().stand_in("ps", "echo com.Docker.backend");
  const auto conflicts = ports.check_startup_port_conflicts(compose, "p1");
  ASSERT_EQ(conflicts.size(), 3);
  EXPECT_EQ(conflicts[0].error, "端口 40000 被本项目容器占用（将重启）");
  EXPECT_EQ(conflicts[1].error, "端口 8080 已被 PID 77 占用，请手动释放后重试");
  EXPECT_TRUE(conflicts[1].is_docker);
  EXPECT_EQ(conflicts[2].error, "端口 8081 已被 PID None 占用，请手动释放后重试");
}

TEST(PortProbes, AskTheSystem) {
  EXPECT_FALSE(os::can_bind_loopback(test::ReservedPort().number()));
  EXPECT_TRUE(os::can_bind_loopback(0));

  EXPECT_FALSE(is_docker_pid(5, {}, os::Platform::windows));
  sandbox().stand_in("tasklist", R"(echo '"Docker Desktop.exe","5"')");
  sandbox().stand_in("netstat", R"(printf '%s\r\n' ' TCP 0.0.0.0:44000 0.0.0.0:0 LISTENING 3' \
      ' TCP 127.0.0.1:4000 127.0.0.1:9 ESTABLISHED 4' ' TCP [::]:4000 [::]:0 LISTENING 5')");
  EXPECT_EQ(get_port_pid(4000, {}, os::Platform::windows), 5);
  EXPECT_TRUE(is_docker_pid(5, {}, os::Platform::windows));
}

TEST(PortDetection, EachPlaceOutranksThoseAfterIt) {
  const std::pair<const char*, const char*> last_to_first[] = {
      {"server.js", "app.listen(process.env.PORT || @)"},
      {"main.go", "flag.Int(\"port\", @, \"\")"},
      {"main.go", "dial(\"db:5432\"); flag.Int(\"port\", 9999, \"\"); http.ListenAndServe(\":@\", nil)"},
      {"main.py", "app.run(debug=True, port=@)"},
      {"site/conf/settings.py", "PORT = @"},
      {"site/settings.py", "PORT=@"},
      {"src/main/resources/application.yml", "server:\n  port: @"},
      {"src/main/resources/application.properties", "server.port = @"},
      {"next.config.mjs", "env: {'PORT': @}"},
      {"angular.json", R"({"projects": {"lib": {}, "app": {"architect": {"serve": {"options": {"port": @}}}}}})"},
      {"vue.config.js", "devServer: {port: @}"},
      {"vite.config.mts", "server: {port: @}"},
      {"package.json", R"({"scripts": {"start": "next -p @", "dev": "vite --port 80 --port 9999"}})"},
      {".env.local", "DB_PORT=5432\nAPP_PORT=@"},
  };
  const Path dir = sandbox().root() / "imported";
  test::write_file(dir / ".env", "PORT=80\nPORT=9999\n");
  test::write_file(dir / "package.json", "{");
  fs::create_directory_symlink(dir, dir / "loop");
  EXPECT_EQ(detect_project_port(dir), std::nullopt);

  int port = 3000;
  for (const auto& [name, content] : last_to_first) {
    test::write_file(dir / name, text::replace_all(content, "@", std::to_string(++port)));
    EXPECT_EQ(detect_project_port(dir), port) << name;
  }
}

}  // namespace
}  // namespace quorvin::core
