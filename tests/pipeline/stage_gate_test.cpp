#include "pipeline/verification/stage_gate.h"

#include <future>

#include "base/regex.h"
#include "base/text.h"
#include "os/process.h"
#include "pipeline/stores/test_runs/test_history.h"
#include "pipeline/verification/contracts/contracts.h"
#include "pipeline/verification/curl_probe.h"
#include "support/fake_docker.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace quorvin::pipeline {
namespace {

using Issues = std::vector<std::string>;

/// A project that passes the gate after the initializer.
class StageGateTest : public testing::Test {
 protected:
  StageGateTest() {
    describe(Json::object());
    write(".delvare/feature-list.json", "[]");
    write("package.json", "{}");
    write(".gitignore", "Node_Modules\n.env.local\n__pycache__\n");
  }

  void write(std::string_view name, std::string_view content) const { test::write_file(dir / name, content); }

  void describe(const Json& members) const {
    Json meta = R"({"tech_stack": {}, "directory_structure": {}, "verification": {}, "milestones": []})"_j;
    meta.update(members);
    write(".delvare/project-meta.json", json::compact(meta));
  }

  void allocate(const Json& ports) const { write(".delvare/allocated-ports.json", json::compact(ports)); }

  GateResult after_coder(const Json& feature = Json::object()) const {
    return gate.verify_after_coder(dir, Feature(feature));
  }

  Issues initializer_issues() const { return gate.verify_after_initializer(dir).all_issues(); }

  const Path dir = test::sandbox().root() / "_My Shop店";
  const test::FakeDocker docker;
  const StageGate gate{{.retry_delay = 1ms}};
};

TEST_F(StageGateTest, SoundProjectPassesAndSaysWhatWasSkipped) {
  const GateResult result = gate.verify_after_initializer(dir);
  EXPECT_TRUE(result.passed());
  ASSERT_EQ(result.checks.size(), 10u);
  EXPECT_EQ(Json(result.checks[2]), R"({"name": "端口一致性", "passed": true, "issues": []})"_j);
  EXPECT_EQ(result.checks[2].details, R"({"skipped": "allocated-ports.json 不存在"})"_j);
  EXPECT_EQ(after_coder().checks.at(6).details, R"({"skipped": "非 DevOps feature"})"_j);
}

TEST_F(StageGateTest, TheArchitectSkillsExampleIsASoundDescription) {
  const std::string skill = files::read_text(test::sandbox().installation() / ".claude/skills/dev/architect/SKILL.md");
  write(".delvare/project-meta.json", Regex("(?s)```json(.*?)```").search(skill).value()[1]);
  allocate({{"frontend", 4100}, {"backend", 4101}, {"database", 4102}});
  test::sandbox().stand_in("npm", "exit 0");

  EXPECT_EQ(Json(ContractRegistry().validate_file(dir / ".delvare/project-meta.json").violations), Json::array());
  EXPECT_THAT(initializer_issues(), IsEmpty());
}

TEST_F(StageGateTest, EachCheckReportsMissingOrDamagedFilesInItsOwnWords) {
  EXPECT_THAT(gate.verify_after_initializer(dir / "nothing").all_issues(),
              ElementsAre("[project-meta.json 存在性] project-meta.json 不存在",
                          "[feature-list.json 存在性] feature-list.json 不存在",
                          StartsWith("[Milestone 1 scope] Milestone 1 scope 检查失败: "),
                          StartsWith("[依赖文件存在性] 未找到任何依赖文件（package.json, requirements.txt, pom.xml, "),
                          StartsWith("[build 命令可执行性] build 命令检查失败: "),
                          "[.gitignore 检查] .gitignore 不存在，可能导致敏感文件被提交"));

  write(".delvare/project-meta.json", "{");
  write(".delvare/feature-list.json", "{}");
  write("docker-compose.yml", "services:\n  web:\n");
  write(".gitignore", "node_modules .env");
  allocate(Json::object());
  EXPECT_THAT(initializer_issues(),
              ElementsAre(HasSubstr("] JSON 格式错误: "), HasSubstr("] feature-list.json 必须是数组"),
                          HasSubstr("] 端口检查失败: "), HasSubstr("] 运行时服务漂移检查失败: "),
                          HasSubstr("] Compose 端口语义检查失败: "), HasSubstr("] build 命令检查失败: "),
                          HasSubstr("] __pycache__ 未被忽略")));
}

TEST_F(StageGateTest, FindsFaultsOfThePlan) {
  allocate(R"({"frontend": 41000})"_j);
  describe(R"({"ports": ["frontend", "redis"], "milestones": [
    {"smoke_tests": [{"url": "http://localhost:41000/"}, {"url": "http://localhost:3000/"}, {}]}]})"_j);
  write(".delvare/feature-list.json", R"([{"id": 7, "description": "crud and Login", "steps": [], "category": "api",
    "depends_on": "3", "passes": false, "milestone_domain": "Milestone 1"}])");
  EXPECT_THAT(
      initializer_issues(),
      ElementsAre("[feature-list.json 格式] Feature 0 (id=7): 缺少字段 'priority'",
                  EndsWith("] Feature 0: depends_on 必须是数组，当前是 str"), EndsWith("] Feature 0: steps 不能为空"),
                  HasSubstr("] project-meta.json 声明了服务 'redis'，"),
                  EndsWith("] smoke_test 使用了未分配端口 3000: http://localhost:3000/"),
                  HasSubstr("Feature 7: 'crud and Login' 包含关键词 'login'。Milestone 1 应仅包含")));
}

TEST_F(StageGateTest, JudgesEveryFormOfPortEntry) {
  allocate(R"({"frontend": 41000, "backend": 41001, "redis": 6379})"_j);
  write(".env", "FRONTEND_PORT=41000\n# BACKEND_PORT=1\nBACKEND_HOST_PORT = \"9\"\nREDIS_PORT=6379\n");
  write(".env.example", "FRONTEND_PORT=3000\nBACKEND_PORT=8\n");
  const struct {
    const char* service;
    const char* entry;
    Issues issues;
  } cases[] = {
      {"web", "'${FRONTEND_PORT}:80'", {}},
      {"web", "80", {}},
      {"worker", "'1:1'", {}},
      {"web",
       "'${FRONTEND_PORT:-3000}:80'",
       {"web 的宿主机端口映射 ${FRONTEND_PORT:-3000} 使用了默认值回退；端口必须只来自分配变量 FRONTEND_PORT，"
        "禁止在 docker-compose.yml 中保留第二份端口数据"}},
      {"web", "'[::1]:41000:80'", {"web 直接硬编码了宿主机端口 41000，应改为引用分配端口变量"}},
      {"web", "{published: 3000, target: 80}", {"web 的宿主机端口写死为 3000，但 allocated-ports.json 分配的是 41000"}},
      {"db", "'5432:5432'", {"db 直接硬编码了宿主机端口 5432，且该服务未在 allocated-ports.json 中分配端口"}},
      {"api",
       "'127.0.0.1:${BACKEND_HOST_PORT}:8000'",
       {"api 的环境变量 BACKEND_HOST_PORT=9 与 allocated-ports.json 中的 41001 不一致"}},
      {"api", "'${BACKEND_PORT}:8000'", {"api 的环境变量 BACKEND_PORT=8 与 allocated-ports.json 中的 41001 不一致"}},
      {"cache",
       "'${REDIS_PORT}:6379/tcp'",
       {"cache 的宿主机端口映射使用了变量 REDIS_PORT，应改为 REDIS_HOST_PORT",
        "cache 存在 host/internal 端口语义冲突: REDIS_PORT 同时被用作宿主机映射和容器内部端口 6379"}},
  };
  for (const auto& [service, entry, issues] : cases) {
    write("docker-compose.yml", fmt::format("services:\n  {}:\n    ports:\n      - {}\n", service, entry));
    EXPECT_EQ(after_coder().find("Compose 端口语义")->issues, issues) << entry;
  }
}

TEST_F(StageGateTest, ComparesDeclaredServicesWithActualOnes) {
  describe(R"({"runtime_services": ["frontend", "database"]})"_j);
  write("docker-compose.yml", "services: {Web: {}, postgres: {}, my-redis: {}}");
  write(".env", "REDIS_HOST=\nREDIS_URL=x\nBACKEND_PORT=1\nAPI_BASE_URL=x\nFRONTEND_PORT=2\n");
  EXPECT_THAT(after_coder({{"category", "DevOps"}}).all_issues(),
              ElementsAre(EndsWith("'backend'，来源: .env"),
                          EndsWith("'redis'，来源: docker-compose:my-redis, .env:REDIS_URL, .env:REDIS_HOST"),
                          EndsWith("] docker-compose.yml 缺少服务: frontend。project-meta.json 声明了运行时服务: "
                                   "['database', 'frontend']，但 docker-compose.yml 只包含: Web, postgres, my-redis")));

  write("docker-compose.yml", "");
  EXPECT_THAT(after_coder({{"milestone_domain", "Milestone 1"}}).checks.back().issues,
              ElementsAre(StartsWith("docker-compose 一致性检查失败: ")));
}

TEST_F(StageGateTest, ExitCodeAloneDecidesACommand) {
  describe(R"({"verification": {"build_command": ["sh", "-c", "ls package.json >&2; exit 3"],
    "lint_command": ["sh", "-c", "printf '\\377' >&2"], "test_command": "touch ran"}})"_j);
  EXPECT_THAT(after_coder().all_issues(), ElementsAre("[build 验证] build 失败 (exit code 3):\nstderr: package.json\n",
                                                      StartsWith("[test 验证] test 检查失败: ")));
  EXPECT_FALSE(files::exists(dir / "ran"));
  EXPECT_THAT(initializer_issues(),
              ElementsAre(EndsWith("build 命令执行失败 (exit code 3):\n"
                                   "命令: sh -c ls package.json >&2; exit 3\nstderr: package.json\n")));
}

TEST_F(StageGateTest, CommandEndsAtItsLimitOrAtAStop) {
  describe(R"({"verification": {"build_command": ["sh", "-c", "sleep 600 & echo $! > pid; wait"]}})"_j);
  std::stop_source stop;
  auto running = std::async([&] { return gate.verify_after_initializer(dir, stop.get_token()); });
  const auto pid = [&] { return text::parse_integer(files::try_read_text(dir / "pid").value_or("")); };
  EXPECT_TRUE(test::eventually([&] { return pid().has_value(); }));
  stop.request_stop();
  EXPECT_FALSE(running.get().passed());
  EXPECT_TRUE(test::eventually([&] { return !os::is_process_running(static_cast<int>(*pid())); }));

  EXPECT_THAT(StageGate({.first_build_limit = 50ms}).verify_after_initializer(dir).all_issues(),
              ElementsAre(EndsWith("] build 命令执行超时（超过 0 秒）")));
}

TEST_F(StageGateTest, ScansForSecretsAndHazards) {
  write(".env.local",
        "API_KEY='abcdefghij0123456789'\nPASSWORD=changeme123\nsecret=hunter2hunter2\npasswd=0123456789\n");
  EXPECT_THAT(initializer_issues(), ElementsAre(EndsWith("] .env.local: 疑似真实 API 密钥 (发现 1 处)"),
                                                EndsWith("] .env.local: 疑似真实密码（非占位符） (发现 2 处)")));

  std::string minified;
  while (minified.size() < 10'000'000) minified += "a=f'x';token=b;";
  describe(R"({"directory_structure": {"frontend_root": "./ui/", "backend_root": "."}})"_j);
  write("ui/src/a.tsx", "x.innerHTML = eval (y); Eval(z)");
  write("ui/src/node_modules/b.js", "eval(y)");
  write("db.py", minified + "\nq = f'select a from t where {x}'\ntoken = 'abcdefgh12345678'");
  const Issues issues = after_coder().find("安全性检查")->issues;
  EXPECT_THAT(issues, ElementsAre("ui/src/a.tsx: 使用 eval() 可能导致代码注入 (1 处)", HasSubstr("XSS (1 处)"),
                                  "db.py: 疑似 SQL 注入风险：使用 f-string 拼接 SQL 语句 (1 处)",
                                  "db.py: 疑似硬编码密钥 (1 处)", HasSubstr("eval()"), HasSubstr("XSS")));
}

/// The same project with a service that answers /status/N with that status, and the body "OK".
class RuntimeGateTest : public StageGateTest {
 protected:
  Json last_run() const { return load_test_runs(dir)["runs"][0]; }

  const test::ScriptedServer service{[](http::RouteGroup routes) {
    for (const int status : {200, 401, 502}) {
      routes.get(fmt::format("/status/{}", status),
                 [=](const http::Request&) { return http::Response::text("OK", status); });
    }
  }};
  const std::string url = fmt::format("http://localhost:{}", service.port());
  const test::ReservedPort closed;
};

TEST_F(RuntimeGateTest, MilestoneWithTestsNeedsARunningServiceUnlessItDeclaresNone) {
  EXPECT_THAT(gate.verify_before_milestone(dir, Json::object()).checks, IsEmpty());
  allocate({{"frontend", closed.number()}});
  EXPECT_THAT(gate.verify_before_milestone(dir, R"({"smoke_tests": [{}]})"_j).all_issues(),
              ElementsAre(StartsWith("[运行时服务就绪检查] 里程碑配置了")));
  describe({{"runtime_services", Json::object()}});  // A program that serves nothing.
  EXPECT_THAT(gate.verify_before_milestone(dir, R"({"smoke_tests": [{}]})"_j).all_issues(), IsEmpty());

  write("docker-compose.yml", "services: {}");
  docker.on("ps", R"(echo warning; echo '{"State": "Running"}')");
  EXPECT_TRUE(gate.is_service_ready(dir));
}

TEST_F(RuntimeGateTest, MilestoneSmokeTestsAreJudgedAndRecorded) {
  allocate({{"backend", service.port()}});
  const GateResult result = gate.verify_before_milestone(dir, R"({"domain": "Milestone 2", "smoke_tests": [
    {"type": "api", "endpoint": "POST /nowhere", "name": "lost"}, {"type": "api", "endpoint": "/status/502"},
    {"type": "frontend"}, {"url": "ignored"}]})"_j);
  EXPECT_THAT(result.all_issues(),
              ElementsAre("[Smoke tests] API smoke test 失败: GET " + url + "/status/502 (HTTP 502)",
                          "[Smoke tests] Frontend smoke test 跳过（无 frontend 端口）: /"));
  EXPECT_EQ(service.requests().at(0).method, "POST");
  EXPECT_TRUE(files::is_file(json::text(result.checks.at(0).details, "report_path")));
  EXPECT_THAT(json::text(last_run(), "id"), StartsWith("milestone_smoke_milestone-2_"));
  EXPECT_EQ(last_run()["tests"], R"([{"name": "lost", "status": "passed", "file": "/nowhere", "duration": 0.0},
    {"name": "/status/502", "status": "failed", "file": "/status/502", "duration": 0.0, "error": "服务端错误: HTTP 502"},
    {"name": "/", "status": "skipped", "file": "/", "duration": 0.0, "error": "未配置 frontend 端口"}])"_j);
}

TEST_F(RuntimeGateTest, EndToEndFailuresAreRecordedToo) {
  allocate({{"frontend", service.port()}});
  const Json milestone = R"({"name": "M", "smoke_tests": [{"type": "e2e", "test_file": "a.spec.ts", "description": "A"},
    {"type": "e2e", "test_file": "gone.ts"}, {"type": "e2e"}]})"_j;
  EXPECT_THAT(gate.verify_before_milestone(dir, milestone).all_issues(),
              ElementsAre(EndsWith("[test_file=a.spec.ts, description=A; test_file=gone.ts, description=?; "
                                   "test_file=?, description=?]")));
  EXPECT_EQ(last_run()["summary"]["failed"], 3);

  write("playwright.config.js", "");
  write("a.spec.ts", "");
  test::sandbox().stand_in("npx", R"(echo '{"stats": {"unexpected": 2}}'; echo " $FRONTEND_PORT" >&2; exit 1)");
  EXPECT_THAT(
      gate.verify_before_milestone(dir, milestone).checks.at(1).issues,
      ElementsAre("E2E 测试失败: A (2 个测试失败)", "E2E 测试文件不存在: gone.ts", "E2E 测试配置缺少 test_file: "));
  EXPECT_THAT(test::sandbox().calls("npx").at(0), ElementsAre("playwright", "test", "a.spec.ts", "--reporter=json"));
  EXPECT_EQ(last_run()["tests"][0]["error"], std::to_string(service.port()));

  test::sandbox().stand_in("npx", "sleep 600");
  EXPECT_THAT(StageGate({.command_limit = 50ms}).verify_before_milestone(dir, milestone).checks.at(1).issues,
              ElementsAre("E2E 测试执行超时（超过 0 秒）"));
  EXPECT_EQ(last_run()["tests"][0]["name"], "M");
}

TEST_F(RuntimeGateTest, ImagesMustExistAndContainersComeUp) {
  write("docker-compose.yml", "services: {web: {build: .}, api: {build: .}, db: {image: 'pg:16'}, mq: {image: mq}}");
  docker.list_images({"myshop-web:latest", "pg:15", "mqtt:1"});
  docker.list_containers(R"([{"Name": "a", "State": "running"}, {"Name": "b", "State": "exited"}])"_j);
  EXPECT_THAT(gate.verify_after_runtime(dir).all_issues(),
              ElementsAre("[Docker 镜像检查] 服务 api 的镜像未构建: _My Shop店-api",
                          EndsWith("服务 mq 的镜像未拉取: mq"), "[Docker 容器状态] 容器 b 状态异常: exited"));
  EXPECT_THAT(docker.commands(), Contains("compose ps --format json").Times(6));

  docker.on("ps", "test -e tried || { touch tried; exit 1; }");
  EXPECT_TRUE(gate.verify_after_runtime(dir).checks.at(1).passed());
}

TEST_F(RuntimeGateTest, RuntimeSmokeTestsRetryAndCheckpointsAreSaved) {
  allocate({{"frontend", closed.number()}, {"backend", service.port()}});
  write("docker-compose.yml", "services: {backend: {}}");
  Json meta = R"({"tech_stack": {"backend": {"framework": "FastAPI"}}, "milestones": [{"smoke_tests": [
    {"type": "api", "endpoint": "/status/200", "expected_body": "OK"}, {"type": "api", "endpoint": "/status/401"},
    {"type": "api", "endpoint": "/status/200", "expected_body": "ok"}, {"url": "-oevil"}, {"type": "e2e", "url": "x"}]},
    {"smoke_tests": [{"expected_status": 201}]}]})"_j;
  meta["milestones"][1]["smoke_tests"][0]["url"] = url + "/status/502";
  describe(meta);

  const GateResult result = gate.verify_after_runtime(dir);
  EXPECT_THAT(result.all_issues(),
              ElementsAre(EndsWith("Smoke test 失败 (GET " + url + "/status/200): 响应体不包含预期内容: ok"),
                          EndsWith("Smoke test 失败 (GET -oevil): 服务不可达（连接拒绝或超时）"),
                          EndsWith("状态码不匹配: 期望 201, 实际 502"),
                          StartsWith("[Checkpoint URLs] Checkpoint URL 不可达: frontend (")));
  EXPECT_THAT(service.requests(), Contains(testing::Field(&http::Request::path, "/status/502")).Times(3));
  EXPECT_EQ(result.checks.back().details["accessible_urls"]["api_redoc"], url + "/redoc");
  EXPECT_EQ(test::read_json(dir / ".delvare/accessible-urls.json"), Json({{"backend", url + "/"}}));
}

TEST_F(RuntimeGateTest, LinkSucceedsBelow400AndNeverAsAnOption) {
  EXPECT_TRUE(CurlProbe{url + "/status/200"}.succeeds({}));
  EXPECT_FALSE(CurlProbe{url + "/status/401"}.succeeds({}));
  EXPECT_FALSE(CurlProbe{"--version"}.succeeds({}));
}

}  // namespace
}  // namespace quorvin::pipeline
