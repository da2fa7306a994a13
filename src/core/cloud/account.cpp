#include "core/cloud/account.h"

#include "core/logging/logger.h"
#include "core/settings/secrets.h"
#include "http/response.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.api.auth");
constexpr Duration SESSION_CALL_TIMEOUT = 10s;
constexpr const char* NOT_SIGNED_IN = "未登录";

http::Error error_reply(std::string_view code, std::string_view message) {
  return http::Error::with_body(200, {{"error", code}, {"message", message}});
}

/// What the service said, without the token that it was sent and may quote.
Json without_secret(const Json& said, std::string_view secret) {
  return json::parse(mask_secret(json::compact(said), secret));
}

/// The service has three ways of telling an error, and the web interface reads one.
http::Error extract_error(const Json& answer, std::string_view action) {
  const Json& detail = json::at(answer, "detail");
  if (answer.contains("error")) return http::Error::with_body(200, answer);
  if (detail.contains("error")) return http::Error::with_body(200, detail);
  return error_reply("cloud_error", json::as_text(detail).value_or(fmt::format("{}失败，请稍后重试", action)));
}

std::string key_list(const Json& answer) {
  std::vector<std::string> keys;
  for (const auto& member : json::as_object(answer).items()) keys.push_back("'" + member.key() + "'");
  return "[" + text::join(keys, ", ") + "]";
}

}  // namespace

Json CloudAccount::send_code(const Json& form, const std::stop_token& stop) const {
  return forward("/auth/send-code", form, "发送验证码", stop);
}

Json CloudAccount::register_user(const Json& form, const std::stop_token& stop) const {
  const Json answer = forward("/auth/register", form, "注册", stop);
  Json reply = accept_sign_in(answer, "注册");
  reply["accepted_invitations"] = json::value_or(answer, "accepted_invitations", Json::array());
  return reply;
}

Json CloudAccount::login(const Json& form, const std::stop_token& stop) const {
  return accept_sign_in(forward("/auth/login", form, "登录", stop), "登录");
}

Json CloudAccount::logout() const {
  require_cloud();
  storage_.clear_auth();
  return {{"ok", true}};
}

Json CloudAccount::status(const std::stop_token& stop) const {
  Json reply = {{"mode", to_string(deployment_.mode)}, {"logged_in", false}};
  if (deployment_.mode == DeploymentMode::standalone || !storage_.load_auth().is_logged_in()) return reply;
  try {
    refresh_snapshot(stop);
  } catch (const std::exception& error) {
    logger.warning("刷新认证快照异常: {}", error.what());
  }
  if (const SignIn sign_in = storage_.update(&SignIn::ensure_current_team); sign_in.is_logged_in()) {
    reply.update({{"logged_in", true},
                  {"user", sign_in.get_user_info()},
                  {"teams", sign_in.get_teams()},
                  {"current_team_id", sign_in.get_current_team_id()}});
  }
  return reply;
}

Json CloudAccount::refresh(const std::stop_token& stop) const {
  require_cloud();
  const std::string refresh_token = storage_.load_auth().get_refresh_token();
  if (refresh_token.empty()) throw http::Error(401, NOT_SIGNED_IN);

  const Json answer = request_tokens(refresh_token, stop);
  if (answer.contains("error")) {
    storage_.clear_auth();
    return {{"ok", false},
            {"error", without_secret(json::at(answer, "error"), refresh_token)},
            {"message", without_secret(json::value_or(answer, "message", "请重新登录"), refresh_token)}};
  }
  const Json& access_token = json::at(answer, "access_token");
  if (access_token.is_null()) throw std::runtime_error("the cloud service sent no access_token");
  storage_.update([&](SignIn& sign_in) {
    // Somebody else may have signed in meanwhile.
    if (sign_in.get_refresh_token() == refresh_token)
      sign_in.update_tokens(access_token, json::at(answer, "refresh_token"));
  });
  return {{"ok", true}, {"access_token", access_token}};
}

Json CloudAccount::switch_team(const std::string& team_id, const std::stop_token& stop) const {
  require_cloud();
  const SignIn sign_in = storage_.update([&](SignIn& stored) {
    if (stored.find_team(team_id)) stored.set_current_team_id(team_id);
  });
  if (!sign_in.is_logged_in()) throw http::Error(401, NOT_SIGNED_IN);
  const auto team = sign_in.find_team(team_id);
  if (!team) return {{"ok", false}, {"message", "您不属于该团队"}};
  refresh_snapshot(stop);
  return {{"ok", true}, {"message", "已切换到团队: " + json::display(*team, "name")}};
}

void CloudAccount::require_cloud() const {
  if (deployment_.mode == DeploymentMode::standalone) throw http::Error(400, "STANDALONE 模式无需登录");
}

http::ClientResponse CloudAccount::post(std::string_view path, const Json& body, Duration timeout,
                                        const std::stop_token& stop) const {
  http::ClientRequest request{
      .method = "POST", .url = deployment_.cloud_base_url + std::string(path), .timeout = timeout};
  return http::fetch(request.with_json(body), stop);
}

Json CloudAccount::forward(std::string_view path, const Json& form, std::string_view action,
                           const std::stop_token& stop) const try {
  require_cloud();
  const auto response = post(path, form, sign_in_timeout_, stop);
  if (!response.ok()) throw extract_error(response.json(), action);
  return response.json();
} catch (const http::ClientError& error) {
  if (error.kind() == http::ClientError::Kind::timed_out) throw http::Error(504, "连接云端超时");
  throw http::Error(503, "无法连接到云端服务，请检查网络");
}

Json CloudAccount::accept_sign_in(const Json& answer, std::string_view action) const {
  SignIn sign_in({{"user", nullptr}, {"tokens", json::at(answer, "tokens")}});
  if (!sign_in.is_logged_in()) {
    logger.warning("云端{}响应缺少有效 tokens: {}", action, key_list(answer));
    throw error_reply("invalid_response", "云端返回数据异常，请稍后重试");
  }
  sign_in.update_snapshot(answer);
  storage_.save_auth(sign_in);
  return {{"ok", true}, {"user", sign_in.get_user_info()}, {"teams", sign_in.get_teams()}};
}

Json CloudAccount::request_tokens(const std::string& refresh_token, const std::stop_token& stop) const try {
  return post("/auth/refresh", {{"refresh_token", refresh_token}}, SESSION_CALL_TIMEOUT, stop).json();
} catch (const std::runtime_error& error) {
  logger.warning("cloud auth refresh failed: {}", error.what());
  throw http::Error(503, "无法连接到云端服务");
}

void CloudAccount::refresh_snapshot(const std::stop_token& stop) const try {
  const std::string token = storage_.load_auth().get_access_token();
  if (token.empty()) return;
  const auto response = http::fetch({.url = deployment_.cloud_base_url + "/user/me",
                                     .headers = {{"Authorization", "Bearer " + token}},
                                     .timeout = SESSION_CALL_TIMEOUT},
                                    stop);
  const Json answer = response.json();
  const bool refused = !response.ok() || !answer.is_object() || answer.contains("error");
  if (refused) logger.debug("刷新本地认证快照失败: {}", mask_secret(json::spaced(answer), token));

  storage_.update([&](SignIn& sign_in) {
    if (sign_in.get_access_token() != token) return;  // The answer is about an earlier sign-in.
    if (!refused) return sign_in.update_snapshot(answer);
    if (json::text(answer, "error") != "user_not_found") return;
    logger.warning("云端用户已不存在，清除本地认证");
    storage_.clear_auth();
  });
} catch (const std::runtime_error& error) {
  logger.debug("刷新本地认证快照失败: {}", error.what());
}

}  // namespace quorvin::core
