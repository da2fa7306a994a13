#include "core/cloud/account.h"
#include "support/scripted_server.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;

const Json CREDENTIALS = {{"email", "a@example.com"}, {"password", "dummy-password"}};
const Json ACCOUNT =
    R"({"user": {"name": "安"}, "tokens": {"access_token": "dummy-access", "refresh_token": "dummy-refresh"},
                         "teams": [{"id": "t1", "name": "一"}, {"id": "t2", "name": "二"}]})"_j;

class CloudSignIn : public testing::Test {
 protected:
  /// What the service says from now on, whatever it is asked.
  void answer(http::Handler handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void answer(int status, const Json& body) {
    answer([=](const http::Request&) { return http::Response::json(body, status); });
  }

  Json log_in() {
    answer(200, ACCOUNT);
    return server.post("/api/auth/login", CREDENTIALS).json();
  }
  Json status() const { return server.get("/api/auth/status").json(); }

 private:
  std::mutex mutex_;
  http::Handler handler_;

 protected:
  const Path file = sandbox().data_dir() / "auth.json";
  test::ScriptedServer cloud{[this](http::RouteGroup router) {
    const auto handle = [this](const http::Request& request) {
      std::unique_lock lock(mutex_);
      const http::Handler handler = handler_;
      lock.unlock();
      return handler(request);
    };
    router.get("/v1/user/me", handle);
    router.post("/v1/auth/{action}", handle);
  }};
  const test::ServerProcess server{
      {{"DEPLOYMENT_MODE", "cloud"}, {"CLOUD_BASE_URL", cloud.url("/v1")}, {"LOG_LEVEL", "DEBUG"}}};
};

TEST_F(CloudSignIn, FollowsTheAccountsTeams) {
  answer(200, ACCOUNT);
  Json form = CREDENTIALS;
  EXPECT_EQ(server.post("/api/auth/register", form).status, 422);
  form["nickname"] = "安";
  EXPECT_EQ(server.post("/api/auth/register", form).json(), Json({{"ok", true},
                                                                  {"user", ACCOUNT["user"]},
                                                                  {"teams", ACCOUNT["teams"]},
                                                                  {"accepted_invitations", Json::array()}}));
  EXPECT_EQ(cloud.requests().back().json_value()["verification_code"], "");
  Json stored = ACCOUNT;
  stored["current_team_id"] = "t1";
  EXPECT_EQ(test::read_json(file), stored);
  EXPECT_TRUE(test::is_owner_only(file));

  EXPECT_EQ(server.post("/api/auth/switch-team", {{"team_id", "t2"}}).json()["message"], "已切换到团队: 二");
  EXPECT_EQ(server.post("/api/auth/switch-team", {{"team_id", "t3"}}).json()["message"], "您不属于该团队");
  EXPECT_EQ(status()["current_team_id"], "t2");
  EXPECT_EQ(cloud.requests().back().headers.get("authorization"), "Bearer dummy-access");

  answer(401, {{"error", "expired"}, {"message", "dummy-access has expired"}});
  EXPECT_EQ(status()["teams"], ACCOUNT["teams"]);
  answer(200, R"({"user": {}, "teams": [{"id": "t9"}]})"_j);
  EXPECT_EQ(status(),
            R"({"mode": "cloud", "logged_in": true, "user": {}, "teams": [{"id": "t9"}], "current_team_id": "t9"})"_j);
  answer(404, {{"error", "user_not_found"}});
  EXPECT_EQ(status(), R"({"mode": "cloud", "logged_in": false})"_j);
  EXPECT_EQ(server.post("/api/auth/switch-team", {{"team_id", "t9"}}).status, 401);
  EXPECT_THAT(sandbox().app_log(), Not(HasSubstr("dummy-")));
}

TEST_F(CloudSignIn, TellsTheServicesErrorsInOneShape) {
  for (const Json& row : R"([
      [401, {"error": "e", "message": "m", "more": 1}, {"error": "e", "message": "m", "more": 1}],
      [401, {"detail": {"error": "e", "message": "m"}}, {"error": "e", "message": "m"}],
      [500, {"detail": "m"}, {"error": "cloud_error", "message": "m"}],
      [500, {}, {"error": "cloud_error", "message": "登录失败，请稍后重试"}],
      [200, {"tokens": "x"}, {"error": "invalid_response", "message": "云端返回数据异常，请稍后重试"}]])"_j) {
    answer(row[0].get<int>(), row[1]);
    const auto reply = server.post("/api/auth/login", CREDENTIALS);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json(), row[2]);
  }
  EXPECT_FALSE(fs::exists(file));

  answer([](const http::Request&) { return http::Response::html("<p>"); });
  EXPECT_EQ(server.post("/api/auth/send-code", CREDENTIALS).status, 500);

  answer([](const http::Request& request) { return Json(sleep_for(test::PATIENCE, request.stop)); });
  const core::Deployment deployment{core::DeploymentMode::local, cloud.url("/v1")};
  EXPECT_THAT([&] { core::CloudAccount(deployment, 50ms).login(CREDENTIALS, {}); },
              testing::Throws<http::Error>(
                  testing::Property(&http::Error::response, testing::Field(&http::Response::status, 504))));
  cloud.stop();
  EXPECT_EQ(server.post("/api/auth/login", CREDENTIALS).status, 503);
}

TEST_F(CloudSignIn, RefreshesTheTokenOrSignsOut) {
  EXPECT_EQ(server.post("/api/auth/refresh").status, 401);
  log_in();
  fs::permissions(file, static_cast<fs::perms>(0644));
  answer(200, {{"access_token", "new"}});
  EXPECT_EQ(server.post("/api/auth/refresh").json(), R"({"ok": true, "access_token": "new"})"_j);
  EXPECT_EQ(test::read_json(file)["tokens"], R"({"access_token": "new", "refresh_token": "dummy-refresh"})"_j);
  EXPECT_TRUE(test::is_owner_only(file));

  answer([](const http::Request&) { return http::Response::html("<p>", 502); });
  EXPECT_EQ(server.post("/api/auth/refresh").status, 503);
  answer(200, {{"error", "revoked"}});
  EXPECT_EQ(server.post("/api/auth/refresh").json(), R"({"ok": false, "error": "revoked", "message": "请重新登录"})"_j);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(CloudSignIn, AnAnswerThatComesAfterALogoutDoesNotUndoIt) {
  log_in();
  answer([this](const http::Request&) {
    server.post("/api/auth/logout");
    return ACCOUNT;
  });
  EXPECT_EQ(status()["logged_in"], false);
  EXPECT_FALSE(fs::exists(file));
}

TEST(StandaloneSignIn, IsRefused) {
  const test::ServerProcess server;
  EXPECT_EQ(server.get("/api/auth/status").json(), R"({"mode": "standalone", "logged_in": false})"_j);
  for (const std::string action : {"send-code", "login", "logout", "refresh"}) {
    const auto reply = server.post("/api/auth/" + action, CREDENTIALS);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json()["detail"], "STANDALONE 模式无需登录");
  }
}

}  // namespace
}  // namespace quorvin
