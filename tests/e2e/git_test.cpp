#include "base/crypto.h"
#include "base/text.h"
#include "support/scripted_server.h"
#include "support/server_process.h"
#include "workspace/git/command.h"
#include "workspace/git/operations.h"

namespace quorvin {
namespace {

using test::sandbox;
using test::write_file;

std::string git(const Path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "user.name=Ada", "-c", "user.email=ada@example.com"});
  const os::RunResult result = workspace::run_git(folder, args, {});
  EXPECT_TRUE(result.ok()) << result.errors;
  return text::trim(result.output);
}

class GitRoutes : public testing::Test {
 protected:
  Json get(const std::string& route) const { return server.get(prefix + route).json(); }
  Json post(const std::string& route, const Json& body = Json::object()) const {
    return server.post(prefix + route, body).json();
  }

  void start_with(std::initializer_list<std::string> names) const {
    ASSERT_TRUE(workspace::git_init(dir).ok);
    for (const std::string& name : names) write_file(dir / name, "old");
    ASSERT_TRUE(workspace::git_commit(dir, "first\n\nbody\n").ok);
  }

  Path bare_repository() const {
    git(sandbox().root(), {"init", "--bare", "-b", "main", "remote.git"});
    return sandbox().root() / "remote.git";
  }

  const Json ok = {{"ok", true}};
  const core::Project project = sandbox().add_project();
  const Path dir = project.path;
  const std::string prefix = "/api/projects/" + project.id + "/git-";
  const test::ServerProcess server;
};

TEST_F(GitRoutes, NeverReachAnEnclosingRepository) {
  git(sandbox().root(), {"init"});
  const Path file = write_file(dir / "a.txt", "old");
  git(dir, {"add", "a.txt"});
  write_file(file, "new");

  const std::string error = fmt::format("目录 {} 不是一个 Git 仓库", dir);
  for (const char* route : {"add", "unstage", "unstage-all", "discard", "discard-all"}) {
    EXPECT_EQ(post(route, {{"path", "a.txt"}}), Json({{"ok", false}, {"error", error}})) << route;
  }
  EXPECT_EQ(post("commit", {{"message", "m"}})["result"], "提交失败: " + error);
  EXPECT_EQ(get("log"), Json({{"error", error}, {"commits", Json::array()}}));
  EXPECT_EQ(get("diff")["error"], error);
  EXPECT_EQ(get("status")["is_git_repo"], false);
  EXPECT_EQ(post("push")["error"], "该项目不是 Git 仓库");
  EXPECT_EQ(os::read_file(file), "new");
  EXPECT_EQ(server.get("/api/projects/none/git-status").json(), R"({"error": "项目不存在"})"_j);
}

TEST_F(GitRoutes, WorkBeforeTheFirstCommit) {
  workspace::git_init(dir);
  write_file(dir / "new/a.txt", "a");
  EXPECT_EQ(get("status"), R"({"is_git_repo": true, "current_branch": "unknown", "remotes": [],
      "has_uncommitted_changes": true, "last_commit": null, "oauth_connection": null})"_j);
  EXPECT_EQ(post("add-all"), ok);
  EXPECT_EQ(post("unstage", {{"path", "new/a.txt"}}), ok);
  EXPECT_EQ(get("diff"), R"({"staged": [], "unstaged": [], "untracked": ["new/a.txt"]})"_j);
}

TEST_F(GitRoutes, StageUnstageAndDiscardLiteralPaths) {
  start_with({"[id].ts", "i.ts", "src/gone.py", ".gitignore"});
  for (const char* name : {"[id].ts", "i.ts", "z/新.txt", "old"}) write_file(dir / name, "new");
  fs::remove(dir / "src/gone.py");

  for (const char* path : {"[id].ts", "src/gone.py", "./z/"}) EXPECT_EQ(post("add", {{"path", path}}), ok) << path;
  EXPECT_EQ(get("diff"), R"({"staged": [{"path": "z/新.txt", "status": "added"},
      {"path": "[id].ts", "status": "modified"}, {"path": "src/gone.py", "status": "deleted"}],
      "unstaged": [{"path": "i.ts", "status": "modified"}], "untracked": []})"_j);

  for (const char* path : {"[id].ts", "src/gone.py", "z"}) EXPECT_EQ(post("unstage", {{"path", path}}), ok) << path;
  EXPECT_EQ(get("diff"), R"({"staged": [], "unstaged": [{"path": "[id].ts", "status": "modified"},
      {"path": "i.ts", "status": "modified"}, {"path": "src/gone.py", "status": "deleted"}],
      "untracked": ["z/新.txt"]})"_j);

  EXPECT_EQ(post("discard", {{"path", "[id].ts"}}), ok);
  EXPECT_EQ(os::read_file(dir / "[id].ts"), "old");
  EXPECT_EQ(os::read_file(dir / "i.ts"), "new");
  for (const char* route : {"add", "unstage", "discard"}) {
    EXPECT_EQ(post(route, {{"path", "../demo-2/a"}})["error"], "非法路径") << route;
  }

  for (const char* route : {"add-all", "unstage-all", "discard-all"}) EXPECT_EQ(post(route), ok) << route;
  EXPECT_EQ(get("diff"), R"({"staged": [], "unstaged": [], "untracked": ["z/新.txt"]})"_j);
}

TEST_F(GitRoutes, ParallelCommitsAllLandAndNestedRepositoriesStopNone) {
  start_with({"a"});
  git(dir, {"branch", "another"});
  EXPECT_EQ(get("status")["current_branch"], "main");
  EXPECT_EQ(get("status")["last_commit"], Json({{"hash", git(dir, {"rev-parse", "--short=8", "HEAD"})},
                                                {"author", "Quorvin Agent <agent@quorvin.local>"},
                                                {"message", "first\n\nbody"}}));
  git(dir, {"init", "frontend"});
  write_file(dir / "frontend/index.html", "");
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < 8; ++i) {
      writers.emplace_back([this, name = std::to_string(i)] {
        write_file(dir / name, name);
        EXPECT_THAT(json::text(post("commit", {{"message", name}}), "result"), StartsWith("已提交: "));
      });
    }
  }
  EXPECT_EQ(get("log?count=5")["commits"].size(), 5);
  const Json commits = get("log")["commits"];
  ASSERT_EQ(commits.size(), 9);
  EXPECT_EQ(commits.back()["message"], "first");
  EXPECT_EQ(git(dir, {"status", "--short"}), "?? frontend/");
}

TEST_F(GitRoutes, PushPullAndConcludeAConflictingMerge) {
  start_with({"a"});
  const Path remote = bare_repository();
  EXPECT_EQ(get("pre-push-check")["error"], "未配置远程仓库，请先添加 remote");
  EXPECT_EQ(post("push")["error"], "未配置远程仓库");
  EXPECT_EQ(post("pull")["error"], "远程仓库 origin 不存在");
  EXPECT_EQ(post("push", {{"remote_url", remote}}),
            Json({{"success", true}, {"message", "推送成功"}, {"branch", "main"}, {"remote_url", remote}}));
  EXPECT_EQ(get("pre-push-check")["remotes"], Json::array({{{"name", "origin"}, {"url", remote}}}));
  EXPECT_THAT(json::text(post("push", {{"branch", "none"}}), "error"), StartsWith("推送失败: error: src refspec"));

  git(sandbox().root(), {"clone", remote, "colleague"});
  const auto colleague_pushes = [other = sandbox().root() / "colleague"](const char* content) {
    write_file(other / "a", content);
    git(other, {"commit", "-am", content});
    git(other, {"push"});
  };
  colleague_pushes("theirs");
  EXPECT_EQ(post("pull"), R"({"success": true, "message": "成功从 origin/main 拉取", "branch": "main"})"_j);
  EXPECT_EQ(os::read_file(dir / "a"), "theirs");

  colleague_pushes("theirs again");
  write_file(dir / "a", "ours");
  post("commit", {{"message", "ours"}});
  EXPECT_EQ(post("push")["error"], "推送被拒绝");
  write_file(sandbox().home() / ".gitconfig", "[user]\nname=Ada\nemail=ada@example.com\n[pull]\nrebase=false\n");
  EXPECT_EQ(post("pull")["success"], false);
  write_file(dir / "a", "both");
  post("commit", {{"message", "merge"}});
  EXPECT_EQ(post("push")["success"], true);
}

TEST_F(GitRoutes, RefuseNamesThatGitWouldObey) {
  start_with({"a"});
  for (const auto& [route, body] : {std::pair{"push", R"({"remote_url": "--receive-pack=touch x"})"_j},
                                    {"push", R"({"remote_url": "/r", "branch": ":main"})"_j},
                                    {"push", R"({"remote_url": "/r", "branch": "+main"})"_j},
                                    {"pull", R"({"remote": "-v"})"_j},
                                    {"pull", R"({"branch": "--upload-pack=touch x"})"_j}}) {
    EXPECT_EQ(post(route, body), R"({"success": false, "error": "非法名称"})"_j) << body;
  }
  EXPECT_EQ(get("status")["remotes"], Json::array());
}

/// A GitLab that authorises anybody, and serves the sandbox's repositories to whoever has `password`.
void play_gitlab(http::RouteGroup router, const std::string& password) {
  router.post("/oauth/token", [](const http::Request&) { return Json{{"access_token", "tok-1"}}; });
  router.get("/api/v4/user", [](const http::Request&) { return Json{{"username", "ada"}}; });
  const auto serve = [password](const http::Request& request) {
    if (request.headers.get("authorization") != "Basic " + encode_base64("oauth2:" + password)) {
      return http::Response::text("tok-1 is wrong", 401).with_header("www-authenticate", "Basic realm=\"git\"");
    }
    const std::string service = request.query("service").value_or(request.param("rest"));
    std::vector<std::string> args{"git", service.substr(4), "--stateless-rpc", sandbox().root() / "remote.git"};
    const bool advertise = request.method == "GET";
    if (advertise) args.push_back("--advertise-refs");
    const std::string banner = advertise ? fmt::format("{:04x}# service={}\n0000", service.size() + 15, service) : "";
    return http::Response::bytes(banner + os::run({.args = args}, {.input = request.body}).output,
                                 "application/x-" + service + (advertise ? "-advertisement" : "-result"));
  };
  router.get("/remote.git/{rest:path}", serve);
  router.post("/remote.git/{rest:path}", serve);
}

class GitOverHttp : public GitRoutes {
 protected:
  void connect(const test::ScriptedServer& gitlab) const {
    start_with({"a"});
    server.post("/api/oauth/gitlab/app-config",
                {{"client_id", "id"}, {"client_secret", "s"}, {"instance_url", gitlab.url()}});
    const std::string state = json::text(server.get("/api/oauth/gitlab/auth-url").json(), "state");
    ASSERT_EQ(server.get("/api/oauth/gitlab/callback?code=c&state=" + state).status, 200);
  }
};

TEST_F(GitOverHttp, UsesTheConnectedAccountAndLeavesItsTokenNowhere) {
  const Path remote = bare_repository();
  const test::ScriptedServer gitlab([](http::RouteGroup router) { play_gitlab(router, "tok-1"); });
  connect(gitlab);
  write_file(sandbox().home() / ".gitconfig", "[credential]\nhelper=store\n");
  sandbox().stand_in("git", R"(exec /usr/bin/git "$@")");

  const std::string url = gitlab.url("/remote.git");
  EXPECT_EQ(post("push", {{"remote_url", text::replace_all(url, "//", "//old:pw@")}})["success"], true);
  EXPECT_EQ(post("pull")["success"], true);
  for (const char* verb : {"push", "pull"})
    EXPECT_THAT(sandbox().calls("git"), Contains(ElementsAre(verb, url, "main")));
  EXPECT_EQ(git(remote, {"rev-parse", "main"}), git(dir, {"rev-parse", "main"}));
  EXPECT_EQ(get("status")["oauth_connection"]["username"], "ada");
  EXPECT_FALSE(fs::exists(sandbox().home() / ".git-credentials"));
}

TEST_F(GitOverHttp, TellsARefusedTokenAndMasksIt) {
  const test::ScriptedServer gitlab([](http::RouteGroup router) { play_gitlab(router, "another"); });
  connect(gitlab);
  EXPECT_EQ(post("push", {{"remote_url", gitlab.url("/remote.git")}})["error"], "认证失败");
  EXPECT_EQ(post("pull")["error"], "认证失败");
  EXPECT_TRUE(test::eventually([] { return text::contains(sandbox().app_log(), "*** is wrong"); }));
  EXPECT_THAT(sandbox().app_log(), Not(HasSubstr("tok-1")));
}

}  // namespace
}  // namespace quorvin
