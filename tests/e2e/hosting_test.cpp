#include "api/oauth.h"
#include "base/time.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace quorvin {
namespace {

using http::Request;

/// All three platforms at once. The code, or the refresh token, is the token endpoint's reply.
void play_platforms(http::RouteGroup router) {
  const auto grant = [](const Request& request) {
    const http::Form form = request.form();
    if (form.optional<std::string>("client_secret") != "secret") throw http::Error(401, "who?");
    const auto code = form.optional<std::string>("code");
    return json::parse(code ? *code : form.required<std::string>("refresh_token"));
  };
  const auto for_token = [](Json reply) {
    return [reply](const Request& request) {
      const bool known = request.path.starts_with("/api/v5") ? request.query("access_token") == "tok"
                                                             : request.headers.get("authorization") == "Bearer tok";
      return http::Response::json(reply, known && request.headers.get("user-agent") ? 200 : 401);
    };
  };
  for (const char* path : {"/login/oauth/access_token", "/oauth/token", "/lab/oauth/token"}) router.post(path, grant);
  for (const std::string api : {"/hub", "/api/v5"}) {
    router.get(api + "/user", for_token(R"({"login": "<ada>", "avatar_url": "a.png"})"_j));
    router.get(api + "/user/repos", for_token(R"([{"full_name": "a/r", "clone_url": "clone", "html_url": "page",
                                                   "ssh_url": "ssh", "private": true, "description": "d"}])"_j));
  }
  router.get("/lab/api/v4/user", for_token(R"({"username": "<ada>"})"_j));
  router.get("/lab/api/v4/projects", for_token(R"([{"path_with_namespace": "a/r", "http_url_to_repo": "http",
      "ssh_url_to_repo": "ssh", "visibility": "private", "description": "d"}])"_j));
}

// The router is served from inside the test, as the real server knows only the real hosts.
class OAuthRoutes : public testing::Test {
 protected:
  std::string authorise(const std::string& platform) const {
    server.post("/" + platform + "/app-config",
                {{"client_id", "id"}, {"client_secret", "secret"}, {"instance_url", platforms.url("/lab/")}});
    return json::text(get(platform + "/auth-url"), "state");
  }
  http::ClientResponse call_back(const std::string& platform, const std::string& state, const Json& grant) const {
    return server.get("/" + platform + "/callback?" +
                      http::encode_query({{"code", json::compact(grant)}, {"state", state}}));
  }
  http::ClientResponse connect(const std::string& platform, const Json& grant = {{"access_token", "tok"}}) const {
    return call_back(platform, authorise(platform), grant);
  }
  Json get(const std::string& path) const { return server.get("/" + path).json(); }

  const test::ScriptedServer platforms{play_platforms};
  core::Config config;
  workspace::HostingAccounts accounts{
      config, {.github = platforms.url(), .github_api = platforms.url("/hub"), .gitee = platforms.url()}};
  const test::ScriptedServer server{[this](http::RouteGroup router) { api::mount_oauth(router, accounts); }};
};

TEST_F(OAuthRoutes, ConnectEachPlatformAndListItsRepositories) {
  for (const auto& [platform, title, clone_url] :
       {std::tuple<std::string, std::string, std::string>{"github", "Github", "clone"},
        {"gitee", "Gitee", "page.git"},
        {"gitlab", "Gitlab", "http"}}) {
    EXPECT_EQ(get(platform + "/repos"), Json({{"error", "未连接 " + platform + " 账号"}, {"repos", Json::array()}}));
    EXPECT_THAT(connect(platform).body, HasSubstr("已连接 " + title + " 账号：&lt;ada&gt;"));
    EXPECT_EQ(
        get(platform + "/repos")["repos"][0],
        Json({{"name", "a/r"}, {"clone_url", clone_url}, {"ssh_url", "ssh"}, {"private", true}, {"description", "d"}}));
    EXPECT_EQ(platforms.requests().back().query("per_page"), "50");
  }
  EXPECT_THAT(json::compact(get("connections")), Not(HasSubstr("tok")));

  const auto stored = workspace::HostingAccounts(*std::make_unique<core::Config>()).get_connections();
  ASSERT_EQ(stored.size(), 3);
  EXPECT_EQ(accounts.git_username(stored[0]), "oauth2");
  EXPECT_EQ(accounts.git_username(stored[1]), "<ada>");
}

TEST_F(OAuthRoutes, KeepTheAppsSecretAndBuildTheAuthorisationAddress) {
  EXPECT_EQ(get("other/auth-url")["error"], "不支持的平台: other");
  EXPECT_EQ(get("github/auth-url")["error"], "请先配置 GitHub OAuth App 的 Client ID");
  authorise("gitee");
  server.post("/gitee/app-config", {{"client_id", "007"}, {"client_secret", ""}});
  EXPECT_EQ(get("gitee/app-config"), R"({"client_id": "007", "has_secret": true, "instance_url": ""})"_j);

  const Json answer = get("gitee/auth-url");
  EXPECT_EQ(answer["url"], platforms.url("/oauth/authorize?client_id=007&redirect_uri=") +
                               http::percent_encode(server.url("/api/oauth/gitee/callback")) +
                               "&scope=projects+push_code&state=" + json::text(answer, "state") +
                               "&response_type=code");
}

TEST_F(OAuthRoutes, AStateServesOnceAndForItsOwnPlatform) {
  const Json grant = {{"access_token", "tok"}};
  const std::string state = authorise("github");
  EXPECT_EQ(call_back("github", authorise("gitee"), grant).status, 400);
  EXPECT_EQ(call_back("github", "", grant).status, 400);
  EXPECT_THAT(platforms.requests(), IsEmpty());
  EXPECT_EQ(server.get("/github/callback?state=" + state).status, 422);
  EXPECT_EQ(call_back("github", state, grant).status, 200);
  EXPECT_EQ(call_back("github", state, grant).status, 400);
  EXPECT_EQ(get("connections")["connections"].size(), 1);
}

TEST_F(OAuthRoutes, FailuresStoreNothingAndShowNoSecret) {
  for (const auto& [grant, shown] :
       {std::pair{R"({"error": "<bad>"})"_j, "获取 token 失败: &lt;bad&gt;"},
        {R"({"error": "e", "error_description": "secret is old"})"_j, "获取 token 失败: *** is old"},
        {R"({})"_j, "未返回 access_token"},
        {R"({"access_token": "revoked"})"_j, "/api/v5/user?access_token=***"}}) {
    EXPECT_THAT(connect("gitee", grant).body, HasSubstr(shown));
  }
  EXPECT_EQ(get("connections")["connections"], Json::array());
}

TEST_F(OAuthRoutes, RefreshAndRemoveAConnection) {
  const std::string next = R"({"access_token": "fresh", "expires_in": 7200})";
  connect("gitlab", {{"access_token", "tok"}, {"refresh_token", next}, {"expires_in", "60"}});
  connect("gitlab");
  const auto before = accounts.get_connections();
  ASSERT_EQ(before.size(), 2);
  EXPECT_EQ(before[0].expires_at, "");
  const auto refresh = [&](const std::string& id) { return server.post("/connections/" + id + "/refresh").json(); };

  EXPECT_EQ(refresh(before[0].id), R"({"ok": true, "username": "<ada>"})"_j);
  const auto refreshed = accounts.get_connections()[0];
  EXPECT_EQ(refreshed.access_token, "fresh");
  EXPECT_EQ(refreshed.refresh_token, next);
  EXPECT_GT(time::parse_iso(refreshed.expires_at), time::now() + 1h);
  EXPECT_EQ(refresh(before[1].id)["error"], "该连接不支持 token 刷新");

  EXPECT_EQ(server.del("/connections/" + before[0].id).json(), R"({"ok": true})"_j);
  EXPECT_EQ(refresh(before[0].id)["error"], "连接不存在");
}

TEST(HostingAccounts, GiveATokenOnlyToItsOwnHost) {
  core::Config config;
  config.update([](core::Settings& settings) {
    settings.oauth_apps = R"({"gitlab": {"instance_url": "https://Git.corp:8443/"}})"_j;
    settings.git_connections = R"([{"id": "odd", "platform": "other"}, {"id": "hub", "platform": "github"},
                                   {"id": "newer", "platform": "github"}, {"id": "lab", "platform": "gitlab"}])"_j;
  });
  const workspace::HostingAccounts accounts(config);
  for (const auto& [url, id] : {std::pair{"HTTPS://me:pw@GitHub.com/a/r.git", "hub"},
                                {"git@github.com:a/r.git", "hub"},
                                {"https://git.corp:8443/a/r", "lab"},
                                {"ssh://git@git.corp:22/a/r", "lab"},
                                {"https://git.corp/a/r", ""},
                                {"https://github.com.evil.test/r", ""},
                                {"https://evil.test/github.com", ""},
                                {"https://github.com@evil.test/r", ""},
                                {"https://evil.test#@github.com/r", ""},
                                {"/srv/github.com:r", ""},
                                {"", ""}}) {
    EXPECT_EQ(accounts.get_connection_for_url(url).value_or(workspace::HostingConnection()).id, id) << url;
  }
}

}  // namespace
}  // namespace quorvin
