#include "support/fake_docker.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

/// A request, in which "{id}" stands for the project's id, and what its reply must hold.
struct Ask {
  std::string method;
  std::string path;
  Json body = nullptr;
  int status = 200;
  std::string holds = "";  ///< A piece of the compact reply.
};

enum Damage { TRUNCATED = 1, EMPTIED = 2, RETYPED = 4, EVERY_DAMAGE = 7 };

/// One file that the server keeps, and how it answers while the file is damaged and once its owner has mended it.
struct Store {
  std::string name;
  std::string file;                   ///< Under "~/" the home folder, else the project's hidden folder.
  std::optional<std::string> mended;  ///< None: the file as the first start leaves it.
  std::vector<Ask> while_damaged;
  std::vector<Ask> once_mended;
  std::string keeps = "";         ///< What the mended file still holds after those requests.
  std::string rebuilt_with = "";  ///< What the server puts in the damaged file's place; none: it is left as it is.
  bool removed = false;           ///< The server deletes the damaged file.
  int damages = EVERY_DAMAGE;
  std::vector<std::pair<std::string, std::string>> beside = {};
  os::Environment settings = {};
  bool with_docker = false;
};

void PrintTo(const Store& store, std::ostream* out) {
  *out << store.file;
}

std::string damaged(const std::string& mended, Damage damage) {
  switch (damage) {
    case TRUNCATED:
      return mended.substr(0, mended.size() / 2);
    case EMPTIED:
      return "";
    default:
      return mended.starts_with('[') ? R"({"a": 1})" : "[1, 2]";
  }
}

const Json NEW_CASE = R"({"name": "new", "description": "", "module": "m", "steps": [], "expected_result": ""})"_j;

const Store STORES[] = {
    {.name = "Registry",
     .file = "~/.delvare/projects.json",
     .while_damaged = {{"GET", "/api/projects", nullptr, 500},
                       {"GET", "/api/projects/{id}", nullptr, 500},
                       {"POST", "/api/projects/{id}/config", {{"max_sessions", 3}}, 500}},
     .once_mended = {{"GET", "/api/projects/{id}", nullptr, 200, R"("name":"demo")"},
                     {"POST", "/api/projects/{id}/config", {{"max_sessions", 3}}, 200}},
     .keeps = R"("name": "demo")"},
    {.name = "PortIndex",
     .file = "~/.delvare/ports.json",
     .mended = R"({"ports": {}, "meta": {}})",
     .while_damaged = {{"GET", "/api/runtime/status?project_id={id}", nullptr, 200,
                        R"("runtimePorts":{"frontend":41234})"}},
     .rebuilt_with = R"("41234")",
     .beside = {{"allocated-ports.json", R"({"frontend": 41234})"}},
     .with_docker = true},
    {.name = "SignIn",
     .file = "~/.delvare/auth.json",
     .mended = R"({"access_token": "token"})",
     .while_damaged = {{"GET", "/api/auth/status", nullptr, 200, R"("logged_in":false)"}},
     .settings = {{"DEPLOYMENT_MODE", "local"}}},
    {.name = "PriceCache",
     .file = "~/.delvare/model_prices.json",
     .mended = R"({"_ts": 1, "models": {}})",
     .while_damaged = {{"GET", "/api/analytics/usage", nullptr, 200, R"("ok":true)"}}},
    {.name = "UsageDatabase",
     .file = "~/.delvare/db.sqlite",
     .while_damaged = {{"GET", "/api/analytics/usage", nullptr, 500},
                       {"GET", "/api/exchange-rate/history", nullptr, 200, R"("ok":true)"}},
     .once_mended = {{"GET", "/api/analytics/global", nullptr, 200, R"("ok":true)"}},
     // SQLite makes an empty file a new database.
     .damages = TRUNCATED | RETYPED},
    {.name = "CliSettings",
     .file = "~/.claude/settings.json",
     .mended = R"({"env": {"MINE": "1"}})",
     .while_damaged = {{"POST", "/api/config", {{"model", "m"}}, 500}},
     .once_mended = {{"POST", "/api/config", {{"model", "m"}}, 200}},
     .keeps = R"("MINE": "1")"},
    {.name = "ProjectSettings",
     .file = "project-config.json",
     .mended = R"({"max_sessions": 3})",
     .while_damaged = {{"GET", "/api/projects/{id}/config", nullptr, 200, R"("config":{},"max_sessions":null)"}},
     .once_mended = {{"POST", "/api/projects/{id}/config", {{"max_retries_per_feature", 2}}, 200},
                     {"GET", "/api/projects/{id}/config", nullptr, 200, R"("max_sessions":3)"}},
     .keeps = R"("max_retries_per_feature": 2)"},
    {.name = "ProjectPorts",
     .file = "allocated-ports.json",
     .mended = R"({"frontend": 41234})",
     .while_damaged = {{"GET", "/api/runtime/status?project_id={id}", nullptr, 200, R"("runtimePorts":null)"}},
     .once_mended = {{"GET", "/api/runtime/status?project_id={id}", nullptr, 200,
                      R"("runtimePorts":{"frontend":41234})"}},
     .with_docker = true},
    {.name = "ProjectMeta",
     .file = "project-meta.json",
     .mended = R"({"milestones": [{"id": "mine"}]})",
     .while_damaged = {{"GET", "/api/projects/{id}/meta", nullptr, 500, R"("detail":"读取元数据失败: )"},
                       {"GET", "/api/projects/{id}", nullptr, 200, R"("status":"idle")"}},
     .once_mended = {{"GET", "/api/projects/{id}/meta", nullptr, 200, R"({"milestones":[{"id":"mine"}]})"}},
     .damages = TRUNCATED | EMPTIED},
    {.name = "ProjectMetaOfAnotherType",
     .file = "project-meta.json",
     .mended = R"({"milestones": []})",
     .while_damaged = {{"GET", "/api/projects/{id}/meta", nullptr, 200, "[1,2]"}},
     .damages = RETYPED},
    {.name = "ChatWindows",
     .file = "product/windows.json",
     .mended = R"({"windows": [{"id": "win_a", "title": "mine"}], "active_window_id": "win_a"})",
     .while_damaged = {{"GET", "/api/products/{id}/windows", nullptr, 200,
                        R"({"windows":[],"active_window_id":null})"}},
     .once_mended = {{"POST", "/api/products/{id}/windows?title=new", nullptr, 200},
                     {"GET", "/api/products/{id}/windows", nullptr, 200, R"("title":"mine")"}},
     .keeps = R"("title": "mine")"},
    {.name = "ChatConversation",
     .file = "product/conversations/win_a.json",
     .mended = R"({"conversations": [{"role": "user", "content": "mine"}]})",
     .while_damaged = {{"GET", "/api/products/{id}/windows/win_a/conversations", nullptr, 200,
                        R"({"conversations":[]})"}},
     .once_mended = {{"GET", "/api/products/{id}/windows/win_a/conversations", nullptr, 200, R"("content":"mine")"}}},
    // An unreadable history migrates as an empty one. Once the windows' index exists, a history mended later is left
    // where it is.
    {.name = "LegacyChatHistory",
     .file = "product/conversations.json",
     .mended = R"({"conversations": [{"role": "user", "content": "mine"}]})",
     .while_damaged = {{"GET", "/api/products/{id}/windows", nullptr, 200,
                        R"({"windows":[],"active_window_id":null})"}},
     .once_mended = {{"GET", "/api/products/{id}/windows", nullptr, 200, R"({"windows":[],"active_window_id":null})"}},
     .keeps = R"("content": "mine")"},
    {.name = "ChatStages",
     .file = "product/windows/win_a_stages.json",
     .mended = R"({"current_stage": 3, "stages": {}})",
     .while_damaged = {{"GET", "/api/products/{id}/windows/win_a/stages", nullptr, 200, R"("current_stage":0)"}},
     .once_mended = {{"GET", "/api/products/{id}/windows/win_a/stages", nullptr, 200, R"("current_stage":3)"}}},
    {.name = "RequirementsPool",
     .file = "requirements-pool.json",
     .mended = R"({"requirements": [{"id": "REQ-001", "title": "mine", "status": "pending"}]})",
     .while_damaged =
         {{"GET", "/api/products/{id}/requirements", nullptr, 200, "❌ 列出需求失败: ParseError: "},
          {"POST", "/api/products/{id}/requirements",
           R"({"title": "new", "description": "", "reach": 1, "impact": 1, "confidence": 1, "effort": 1})"_j, 200,
           "❌ 创建需求失败: "}},
     .once_mended = {{"GET", "/api/products/{id}/requirements", nullptr, 200, "mine"}}},
    {.name = "Features",
     .file = "feature-list.json",
     .mended = R"({"features": [{"id": 1, "description": "mine"}]})",
     .while_damaged = {{"GET", "/api/projects/{id}/features", nullptr, 200, R"({"ok":true,"features":[],"total":0)"},
                       {"POST", "/api/projects/{id}/feature/1/complete", nullptr, 200, "Feature #1 不存在"}},
     .once_mended = {{"POST", "/api/projects/{id}/feature/1/complete", nullptr, 200, R"("ok":true)"},
                     {"GET", "/api/projects/{id}/features", nullptr, 200, R"("description":"mine")"}},
     .keeps = R"("description": "mine")"},
    {.name = "FeatureLock",
     .file = "locks/feature_1.lock",
     .mended = R"({"feature_id": 1, "agent_id": "mine", "timestamp": 99999999999, "pid": 1})",
     .while_damaged = {{"POST",
                        "/api/projects/{id}/feature/1/insert",
                        {{"position", "before"}, {"description", "new"}},
                        200,
                        R"("ok":true)"}},
     .once_mended = {{"POST",
                      "/api/projects/{id}/feature/1/insert",
                      {{"position", "before"}, {"description", "new"}},
                      200,
                      "正在执行中的 feature 不能修改"}},
     .keeps = R"("agent_id": "mine")",
     .removed = true,
     .beside = {{"feature-list.json", R"([{"id": 1, "description": "one"}])"}}},
    {.name = "BugTasks",
     .file = "bug-task-list.json",
     .mended = R"([{"id": "bug-1", "description": "mine"}])",
     .while_damaged = {{"GET", "/api/projects/{id}", nullptr, 200, R"("pending_bugs":[])"}},
     .once_mended = {{"GET", "/api/projects/{id}", nullptr, 200, R"("description":"mine")"}}},
    {.name = "CompletedFeatures",
     .file = "completed-features.json",
     .mended = R"([{"id": "7", "description": "mine"}])",
     .while_damaged = {{"GET", "/api/projects/{id}", nullptr, 200, R"("completed":[])"}},
     .once_mended = {{"GET", "/api/projects/{id}", nullptr, 200, R"("id":"feat-7")"}}},
    {.name = "BugReports",
     .file = "bug-reports.json",
     .mended = R"({"reports": [{"id": "BUG-1", "title": "mine"}]})",
     .while_damaged = {{"GET", "/api/bugs/{id}/bugs", nullptr, 200, R"({"ok":true,"reports":[],"total":0})"}},
     .once_mended = {{"GET", "/api/bugs/{id}/bugs", nullptr, 200, R"("title":"mine")"}}},
    {.name = "MilestoneStatus",
     .file = "milestone-status.json",
     .mended = R"({"passed_domains": ["mine"], "pending_review_domain": null})",
     .while_damaged = {{"GET", "/api/projects/{id}", nullptr, 200, R"("milestone_status":{"passed_domains":[])"}},
     .once_mended = {{"GET", "/api/projects/{id}", nullptr, 200, R"("milestone_status":{"passed_domains":["mine"])"}}},
    {.name = "DevStatistics",
     .file = "dev/stats.json",
     .mended = R"({"total_sessions": 2, "total_tokens": 5})",
     .while_damaged = {{"GET", "/api/projects/{id}/dev/snapshot", nullptr, 200, R"("total_sessions":0)"}},
     .once_mended = {{"GET", "/api/projects/{id}/dev/snapshot", nullptr, 200, R"("total_sessions":2)"}}},
    {.name = "PauseReason",
     .file = "dev/pause-reason.json",
     .mended = R"({"reason": "mine", "detail": "", "timestamp": ""})",
     .while_damaged = {{"GET", "/api/projects/{id}/dev/snapshot", nullptr, 200, R"("pause_reason":null)"}},
     .once_mended = {{"GET", "/api/projects/{id}/dev/snapshot", nullptr, 200, R"("reason":"mine")"}}},
    {.name = "TestCases",
     .file = "testing/test-cases.json",
     .mended = R"({"test_cases": [{"id": "TC-1", "name": "mine"}]})",
     .while_damaged = {{"GET", "/api/testing/{id}/test-cases", nullptr, 500},
                       {"POST", "/api/testing/{id}/test-cases", NEW_CASE, 500}},
     .once_mended = {{"POST", "/api/testing/{id}/test-cases", NEW_CASE, 200, R"("name":"new")"},
                     {"GET", "/api/testing/{id}/test-cases", nullptr, 200, R"("name":"mine")"}},
     .keeps = R"("name": "mine")"},
    {.name = "TestGroups",
     .file = "testing/test-groups.json",
     .mended = R"({"test_groups": [{"id": "G-1", "name": "mine"}]})",
     .while_damaged = {{"GET", "/api/testing/{id}/groups", nullptr, 500},
                       {"POST", "/api/testing/{id}/groups", {{"name", "new"}}, 500}},
     .once_mended = {{"POST", "/api/testing/{id}/groups", {{"name", "new"}}, 200},
                     {"GET", "/api/testing/{id}/groups", nullptr, 200, R"("name":"mine")"}},
     .keeps = R"("name": "mine")"},
    {.name = "TestPlans",
     .file = "testing/test-plans.json",
     .mended = R"({"test_plans": [{"id": "P-1", "name": "mine"}]})",
     .while_damaged = {{"GET", "/api/testing/{id}/plans", nullptr, 500}},
     .once_mended = {{"GET", "/api/testing/{id}/plans", nullptr, 200, R"("name":"mine")"}}},
    {.name = "TestRuns",
     .file = "testing/test-runs.json",
     .mended = R"({"runs": [{"id": "mine"}]})",
     .while_damaged = {{"GET", "/api/testing/{id}/history", nullptr, 500}},
     .once_mended = {{"GET", "/api/testing/{id}/history", nullptr, 200, R"("id":"mine")"}}},
    {.name = "AcceptancePlan",
     .file = "uat/acceptance-plan.json",
     .mended = R"({"project_name": "mine", "modules": []})",
     .while_damaged = {{"GET", "/api/uat/{id}/plan", nullptr, 404, R"({"detail":"验收计划不存在"})"},
                       {"GET", "/api/uat/{id}/status", nullptr, 200, R"("has_plan":false)"}},
     .once_mended = {{"GET", "/api/uat/{id}/plan", nullptr, 200, R"("project_name":"mine")"}}},
    {.name = "AcceptanceErrors",
     .file = "uat/error-reports.json",
     .mended = R"({"reports": [{"id": "ERR-1", "description": "mine", "status": "pending"}]})",
     .while_damaged = {{"GET", "/api/uat/{id}/errors", nullptr, 200, R"({"ok":true,"data":[],"count":0})"}},
     .once_mended = {{"GET", "/api/uat/{id}/errors", nullptr, 200, R"("description":"mine")"}}},
    // Written and never read: the server must start all the same, and append to them.
    {.name = "InstallLog", .file = "~/.delvare/install-log.jsonl", .mended = "{\"job_id\": \"mine\"}\n"},
    {.name = "CliPids", .file = "~/.delvare/cli_pids.txt", .mended = "123\n"},
};

class DamagedStore : public testing::TestWithParam<Store> {
 protected:
  Path file() const {
    const std::string& name = GetParam().file;
    if (name.starts_with("~/")) return test::sandbox().home() / name.substr(2);
    return project_.path / ".delvare" / name;
  }

  void ask_all(const test::ServerProcess& server, const std::vector<Ask>& asks) const {
    for (const Ask& ask : asks) {
      std::string path = ask.path;
      if (const auto at = path.find("{id}"); at != std::string::npos) path.replace(at, 4, project_.id);
      const auto reply = server.request(ask.method, path, ask.body);
      EXPECT_EQ(reply.status, ask.status) << ask.method << " " << path << ": " << reply.body;
      EXPECT_THAT(reply.body, HasSubstr(ask.holds)) << ask.method << " " << path;
    }
  }

  const core::Project project_ = test::sandbox().add_project();
};

TEST_P(DamagedStore, IsToleratedAsItsOwnerExpectsAndReadOnceMended) {
  const Store& store = GetParam();
  std::optional<test::FakeDocker> docker;
  if (store.with_docker) docker.emplace();
  for (const auto& [name, content] : store.beside) test::write_file(project_.path / ".delvare" / name, content);
  if (store.mended) {
    test::write_file(file(), *store.mended);
  } else {
    ask_all(test::ServerProcess(store.settings), store.once_mended);
  }
  const std::string mended = os::read_file(file());

  for (const Damage damage : {TRUNCATED, EMPTIED, RETYPED}) {
    if (!(store.damages & damage)) continue;
    SCOPED_TRACE(testing::Message() << "damage " << damage);
    const std::string bad = damaged(mended, damage);
    test::write_file(file(), bad);

    const test::ServerProcess server(store.settings);
    ask_all(server, store.while_damaged);
    if (store.removed) {
      EXPECT_FALSE(fs::exists(file()));
    } else if (store.rebuilt_with.empty()) {
      EXPECT_EQ(os::read_file(file()), bad);
    } else {
      EXPECT_THAT(os::read_file(file()), HasSubstr(store.rebuilt_with));
    }

    test::write_file(file(), mended);
    ask_all(server, store.once_mended);
    EXPECT_THAT(os::read_file(file()), HasSubstr(store.keeps));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFile, DamagedStore, testing::ValuesIn(STORES),
                         [](const testing::TestParamInfo<Store>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvin
