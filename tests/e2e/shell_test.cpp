#include <set>

#include "base/regex.h"
#include "core/logging/traces.h"
#include "core/projects/feature_file.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;
using test::ServerProcess;

Json traced_events(const std::string& trace_id) {
  return core::get_trace(trace_id)["events"];
}

/// "METHOD /path" for each line of the route list that the server logs at start.
std::vector<std::string> listed_routes(const std::string& log) {
  static const Regex LISTED(R"(\]:   \['([A-Z]+)'\] (\S+)\n)");
  std::vector<std::string> routes;
  for (const auto& line : LISTED.find_all(log)) routes.push_back(line[1] + " " + line[2]);
  return routes;
}

/// For a request with fields that an HTTP client would tidy away.
int status_as_sent(int port, std::string_view request_line, const http::Headers& headers) {
  std::string request = std::string(request_line) + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  test::TcpConnection connection(port);
  connection.send(request + "Content-Length: 2\r\n\r\n{}");
  return std::stoi(connection.receive_through("\r\n").substr(std::string_view("HTTP/1.1 ").size(), 3));
}

os::RunResult start_in_vain(const os::Environment& settings) {
  return os::run(test::server_command(settings), {.timeout = test::PATIENCE});
}

TEST(Shell, ReportsItsHealthAndListsItsRoutes) {
  const ServerProcess server;
  EXPECT_EQ(server.get("/health").body, R"({"status":"ok"})");
  EXPECT_EQ(server.get("/healthz").json()["status"], "ok");
  Json ready = server.get("/readyz").json();
  EXPECT_TRUE(time::parse_iso(json::text(ready, "ts")));
  ready.erase("ts");
  EXPECT_EQ(ready, R"({"status": "ready", "degraded": false,
      "checks": {"startup": "ready", "routes": "ok", "bug_scheduler": "running", "config": "ok"}})"_j);

  EXPECT_EQ(server.get("/api/does-not-exist").status, 404);
  // Every router of the table, in its order, each once.
  const std::vector<std::string> routes = listed_routes(sandbox().app_log());
  ASSERT_EQ(routes.size(), 240u);
  EXPECT_EQ(routes.front(), "GET /api/runtime/status");
  EXPECT_EQ(routes.back(), "GET /api/assistant/{project_id}/status");
  EXPECT_THAT(routes, Contains("POST /api/config"));
  EXPECT_EQ(std::set(routes.begin(), routes.end()).size(), routes.size());
  EXPECT_THAT(sandbox().app_log(), Not(HasSubstr("/health"))) << "neither listed, traced nor access-logged";
  EXPECT_TRUE(test::eventually([&] { return server.output().find("\"GET /health\" 200") != std::string::npos; }));
}

TEST(Shell, ServesTheWebInterfaceAndNothingBesideIt) {
  const Path web = sandbox().installation() / "frontend/dist";
  test::write_file(web / "index.html", "index");
  test::write_file(web / "favicon.ico", "icon");
  test::write_file(web / "assets/app.js", "script");
  const Path secret = test::write_file(web / "../secret", "secret");
  const ServerProcess server;

  EXPECT_EQ(server.get("/favicon.ico").body, "icon");
  EXPECT_EQ(server.get("/assets/app.js").headers.get("content-type"), "text/javascript; charset=utf-8");
  for (const std::string& path :
       std::vector<std::string>{"/", "/client/route", "/../secret", "/..%2Fsecret", "/%00", "/" + secret.string()}) {
    const auto reply = server.get(path);
    EXPECT_EQ(reply.body, "index") << path;
    EXPECT_EQ(reply.headers.get("cache-control"), "no-cache, no-store, must-revalidate");
  }
  EXPECT_EQ(server.get("/assets/../../secret").status, 404);
  EXPECT_EQ(server.get("/api/does-not-exist").body, R"({"error":"Not found"})");
  EXPECT_EQ(server.post("/api/does-not-exist").status, 405);
}

TEST(Shell, TracesAllButPollingRequests) {
  const ServerProcess server;
  const auto trace_id_for = [&](const char* path, const std::string& given) {
    return server.get(path, {{"x-trace-id", given}}).headers.get("x-trace-id").value_or("");
  };

  EXPECT_EQ(trace_id_for("/api/bugs/3f2a9c1e/no/such/route?a=%20", " abc-1 "), "abc-1");
  const Json events = traced_events("abc-1");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["payload"],
            R"({"method": "GET", "path": "/api/bugs/3f2a9c1e/no/such/route", "query": "a=%20"})"_j);
  EXPECT_EQ(events[1]["event_type"], "request_completed");
  EXPECT_EQ(events[1]["seq"], 2);
  EXPECT_THAT(sandbox().app_log(), HasSubstr("[INFO] backend.main [3f2a9c1e/-/-/abc-1/-/http_request/request/backend]: "
                                             "trace end GET /api/bugs/3f2a9c1e/no/such/route status=404\n"));

  for (const char* path : {"/api/projects", "/api/projects/x", "/api/products/x/status", "/api/logs/y", "/healthz"}) {
    EXPECT_EQ(trace_id_for(path, "polled"), "polled");
  }
  EXPECT_THAT(traced_events("polled"), IsEmpty());
  EXPECT_THAT(trace_id_for("/readyz", "../x"), testing::MatchesRegex("req-[0-9a-f]{8}-[0-9a-f]{6}"));

  EXPECT_EQ(server.get("/readyz", {{"x-trace-id", std::string(300, 'x')}}).status, 200);
  EXPECT_THAT(sandbox().app_log(), HasSubstr("记录 trace 事件 request_started 失败"));
}

TEST(Shell, AFailingHandlerIsLoggedAndTraced) {
  fs::create_directories(sandbox().home() / ".claude/settings.json");
  const ServerProcess server;
  const auto reply = server.get("/api/config", {{"x-trace-id", "t"}});

  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.headers.get("x-trace-id"), std::nullopt);
  EXPECT_EQ(traced_events("t").back()["event_type"], "request_failed");
  EXPECT_THAT(sandbox().app_log(), HasSubstr("请求处理异常: GET /api/config\n"));
}

TEST(Shell, AdmitsOnlyItsOwnPages) {
  const ServerProcess server;
  const std::string own = fmt::format("http://localhost:{}", server.port());
  for (const http::Headers& foreign : std::vector<http::Headers>{{{"Origin", "http://evil.example"}},
                                                                 {{"Origin", "null"}},
                                                                 {{"Origin", own + "0"}},
                                                                 {{"Host", "localhost.evil.example:80"}}}) {
    EXPECT_EQ(server.send({.method = "POST", .url = "/api/proxy", .headers = foreign, .body = "{}"}).status, 403);
    EXPECT_THAT([&] { server.connect("/ws/x", foreign); },
                testing::ThrowsMessage<std::runtime_error>(HasSubstr("application/json")));
  }
  const std::string host = fmt::format("127.0.0.1:{}", server.port());
  for (const http::Headers& twice : std::vector<http::Headers>{{{"Host", host}, {"Host", "evil.example"}},
                                                               {{"Host", "evil.example"}, {"Host", host}},
                                                               {{"Host", host}, {"Host", host}},
                                                               {{"host", host}, {"HOST", "evil.example"}},
                                                               {{"Origin", own}, {"Origin", "http://evil.example"}}}) {
    EXPECT_EQ(status_as_sent(server.port(), "POST /api/proxy", twice), 400);
    EXPECT_THAT([&] { server.connect("/ws/x", twice); },
                testing::ThrowsMessage<std::runtime_error>(StartsWith("HTTP/1.1 400")));
  }
  EXPECT_FALSE(fs::exists(sandbox().data_dir() / "config.yaml"));

  EXPECT_EQ(server.get("/health", {{"Origin", own}, {"Host", "[::1]:1"}}).headers.get("access-control-allow-origin"),
            own);
  const auto preflight = server.send(
      {.method = "OPTIONS",
       .url = "/api/proxy",
       .headers = {
           {"Origin", own}, {"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", "x-a"}}});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.headers.get("access-control-allow-headers"), "x-a");
}

TEST(StartUp, ResetsStaleStateUnlessAnotherServerHasThePort) {
  const core::Project project = sandbox().add_project();
  const Path features = core::feature_list_path(project.path);
  core::ProjectRegistry registry;
  const auto leave_stale_state = [&] {
    test::write_file(features, R"({"features": [{"id": 1, "status": "in_progress"}]})");
    registry.update([&](Json& records) {
      records[project.id]["status"] = "initializing";
      records["pathless"] = {{"status", "idle"}};
    });
  };

  leave_stale_state();
  const ServerProcess server;
  EXPECT_EQ(test::read_json(features), R"([{"id": 1, "status": "pending"}])"_j);
  EXPECT_EQ(registry.load_projects(), Json({{project.id, project.record}, {"pathless", Json::object()}}));

  leave_stale_state();
  EXPECT_EQ(start_in_vain({{"DELVARE_PORT", std::to_string(server.port())}}).exit_code, 1);
  EXPECT_THAT(os::read_file(features), HasSubstr("in_progress"));
}

TEST(StartUp, SurvivesABrokenRegistryButNotBadSettings) {
  const Path registry = test::write_file(sandbox().data_dir() / "projects.json", "{broken");
  EXPECT_EQ(ServerProcess().get("/readyz").json()["status"], "ready");
  EXPECT_EQ(os::read_file(registry), "{broken");

  const auto expect_refusal = [](const os::Environment& settings, const char* culprit) {
    const os::RunResult result = start_in_vain(settings);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.errors, HasSubstr(culprit));
  };
  expect_refusal({{"DELVARE_PORT", "eighty"}}, "eighty");
  expect_refusal({{"DELVARE_PORT", "0"}, {"DEPLOYMENT_MODE", "Cloud"}}, "Cloud");
  // The owner may be mending it: a server that went on with the defaults would save them over it.
  for (const char* damaged : {"a: [", "[1, 2]\n", "max_se"}) {
    const Path settings = test::write_file(sandbox().data_dir() / "config.yaml", damaged);
    expect_refusal({{"DELVARE_PORT", "0"}}, "config.yaml");
    EXPECT_EQ(os::read_file(settings), damaged);
  }
}

TEST(Shutdown, IsNotHeldUpByIdleOrHalfSentRequests) {
  ServerProcess server;
  const test::TcpConnection idle(server.port());
  test::TcpConnection half_sent(server.port());
  half_sent.send("POST /api/proxy HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");
  server.get("/health");

  EXPECT_EQ(server.stop(), 0);
  EXPECT_THAT(sandbox().app_log(), HasSubstr("SIGTERM received, killing CLI subprocesses..."));
}

}  // namespace
}  // namespace quorvin
