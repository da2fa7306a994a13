#include "api/errors.h"
#include "base/regex.h"
#include "base/text.h"
#include "base/zip.h"
#include "core/logging/traces.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;
using test::ServerProcess;

/// The content of each file, by its name.
Json unpack(const Path& archive) {
  Json entries;
  for (const zip::Entry& entry : zip::read(os::read_file(archive))) entries[entry.name] = entry.content;
  return entries;
}

TEST(DiagnosticsRoutes, ListTheTasksAndTheWindows) {
  test::write_json(sandbox().home() / "work/.delvare/product/windows.json", R"({"windows": [{"id": "win_1"}]})"_j);
  const ServerProcess server;
  const Json job = server.post("/api/system/install/batch/auto-setup").json()["job"];

  Json processes = server.get("/api/system/diagnostics").json()["processes"];
  EXPECT_EQ(processes["tasks"][0]["project_id"], job["job_id"]);
  EXPECT_EQ(processes["tasks"][0]["runner_mode"], "install");
  EXPECT_EQ(processes["windows"].size(), 1);
  EXPECT_EQ(server.get("/api/system/processes").json()["windows"], processes["windows"]);
}

TEST(DiagnosticsRoutes, TheBundleHoldsMoreThanTheSummaryButNoSecret) {
  test::write_file(sandbox().data_dir() / "config.yaml",
                   "custom_providers: [{id: a, api_key: dummy-provider}]\n"
                   "git_connections: [{access_token: dummy-provider-and-git}]\n");
  test::write_json(sandbox().data_dir() / "auth.json", R"({"tokens": {"refresh_token": "dummy-cloud"}})"_j);
  test::write_json(sandbox().home() / ".claude/settings.json", R"({"env": {"ANTHROPIC_AUTH_TOKEN": "dummy-cli"}})"_j);
  const Json printed = {{"text", "dummy-provider dummy-provider-and-git dummy-cloud dummy-cli dummy-env"}};
  for (int i = 0; i < 401; ++i) core::record_event("tool_result", printed, {.trace_id = "long"});
  const ServerProcess server(os::Environment{{"OPENAI_API_KEY", "dummy-env"}});

  const Path archive = json::text(server.post("/api/system/diagnostics/export").json(), "path");
  EXPECT_EQ(archive.parent_path(), sandbox().home() / "Downloads/Quorvin/diagnostics");
  EXPECT_TRUE(Regex(R"(quorvin-diagnostics-\d{8}T\d{6}Z\.zip)").matches(archive.filename().string()));
  const Json entries = unpack(archive);
  EXPECT_FALSE(text::contains(json::compact(entries), "dummy"));
  EXPECT_THAT(json::text(entries, "logs/app.log"), Not(IsEmpty()));
  EXPECT_EQ(json::at(entries, "logs/desktop-host.log"), "");

  Json events = json::parse(json::text(entries, "traces/long.json"))["events"];
  EXPECT_EQ(events.size(), 400);
  EXPECT_EQ(events[0]["payload"]["text"], "*** *** *** *** ***");
  const Json traces = json::parse(json::text(entries, "diagnostics/summary.json"))["recent_traces"];
  EXPECT_THAT(traces, Contains(testing::Truly([](const Json& trace) { return trace["events"].size() == 200; })));
}

TEST(DiagnosticsRoutes, TheBundleGoesToTheFirstFolderThatCanBeMade) {
  const ServerProcess server;
  const Path root = sandbox().root();
  const std::pair<const char*, const char*> steps[] = {{"home/Downloads", "/home/Desktop/Quorvin/diagnostics"},
                                                       {"home/Desktop", "/tmp/Quorvin/diagnostics"},
                                                       {"tmp/Quorvin", "/diagnostics"}};
  for (const auto& [blocked, expected] : steps) {
    fs::remove_all(root / blocked);
    test::write_file(root / blocked, "");
    const Json reply = server.post("/api/system/diagnostics/export").json();
    EXPECT_THAT(json::text(reply, "directory"), EndsWith(expected));
    EXPECT_TRUE(fs::exists(json::text(reply, "path")));
  }
}

TEST(ErrorRoutes, KeepEachProjectsLatestFifty) {
  core::ErrorStore errors;
  http::Router router;
  api::mount_errors(router.under(""), errors);
  const auto call = [&](const char* method, const char* path) {
    http::Request request{.method = method, .path = path};
    return json::parse(router.find(request).handler(request).body);
  };
  for (int i = 0; i <= 50; ++i) errors.push_error("a", {.source = "dev", .retried = i});
  errors.push_error("b", {.source = "dev"});

  EXPECT_EQ(call("DELETE", "/b/errors"), R"({"ok": true})"_j);
  EXPECT_EQ(call("GET", "/b/errors"), R"({"errors": []})"_j);
  const Json listed = call("GET", "/a/errors")["errors"];
  ASSERT_EQ(listed.size(), 50);
  EXPECT_EQ(listed[0]["retried"], 1);
  EXPECT_TRUE(Regex(R"(dev_\d{20})").matches(json::text(listed[0], "id")));
}

}  // namespace
}  // namespace quorvin
