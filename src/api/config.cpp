#include "api/config.h"

#include "core/providers/connection_check.h"
#include "core/settings/cli_settings.h"
#include "core/settings/secrets.h"

namespace quorvin::api {
namespace {

using http::Request;

Json describe(const core::Config& config, core::Pricing& pricing, const std::stop_token& stop) {
  const auto cli = core::CliModelEntries::read();
  const core::Settings settings = config.settings();
  return {{"model", cli.model},
          {"api_key", cli.api_key.empty() ? "" : core::SECRET_MASK},
          {"base_url", cli.base_url},
          {"is_configured", core::is_configured(config) || !cli.api_key.empty()},
          {"max_sessions", settings.max_sessions},
          {"max_retries_per_feature", settings.max_retries_per_feature},
          {"cost_alert_threshold", settings.cost_alert_threshold},
          {"projects_dir", config.projects_dir()},
          {"currency", pricing.get_currency()},
          {"current_exchange_rate", pricing.yuan_per_dollar(stop)}};
}

/// The web interface sends these too; they are checked, but have no effect.
void accept_unused_fields(const http::Fields& body) {
  for (const char* name : {"provider", "project_id", "region"}) body.optional<std::string>(name);
}

void change(core::Config& config, const http::Fields& body) {
  accept_unused_fields(body);
  const auto model = body.optional<std::string>("model");
  const auto max_sessions = body.optional<std::int64_t>("max_sessions");
  const auto max_retries = body.optional<std::int64_t>("max_retries_per_feature");
  const auto threshold = body.optional<double>("cost_alert_threshold");
  const auto api_key = body.optional<std::string>("api_key");
  const auto base_url = body.optional<std::string>("base_url");

  core::update_cli_model(model, api_key == core::SECRET_MASK ? std::nullopt : api_key, base_url);
  if (!max_sessions && !max_retries && !threshold) return;
  config.update([&](core::Settings& settings) {
    if (max_sessions) settings.max_sessions = *max_sessions;
    if (max_retries) settings.max_retries_per_feature = *max_retries;
    if (threshold) settings.cost_alert_threshold = *threshold;
  });
}

Json test_connection(const Request& request) {
  const auto body = request.json();
  accept_unused_fields(body);
  body.optional<http::Fields>("provider_config");
  const auto text = [&](const char* name) { return body.optional<std::string>(name).value_or(""); };
  const std::string key = text("api_key") == core::SECRET_MASK ? core::get_current_api_key() : text("api_key");
  return core::test_config_connection({.model = text("model"), .key = key, .base_url = text("base_url")},
                                      {.stop = request.stop});
}

}  // namespace

void mount_config(http::RouteGroup router, core::Config& config, core::Pricing& pricing,
                  const core::Deployment& deployment) {
  router.get("/config", [&](const Request& request) { return describe(config, pricing, request.stop); });

  router.post("/config", [&](const Request& request) {
    change(config, request.json());
    return Json{{"ok", true}, {"is_configured", !core::get_current_api_key().empty()}};
  });

  router.post("/config/test", test_connection);

  router.get("/proxy", [&](const Request&) { return config.get_proxy_config(); });

  router.post("/proxy", [&](const Request& request) {
    const Json body = request.json().raw();
    config.update_proxy_config(json::value_or(body, "enabled", false), json::value_or(body, "http_proxy", ""),
                               json::value_or(body, "https_proxy", ""));
    return Json{{"ok", true}};
  });

  router.get("/exchange-rate/history", [&](const Request& request) {
    const int limit = request.query<int>("limit", {.min = 1, .max = 100}).value_or(30);
    return Json{{"ok", true}, {"data", pricing.exchange_rates().get_history(limit)}};
  });

  router.get("/config/deployment", [&](const Request&) {
    return Json{{"mode", to_string(deployment.mode)},
                {"skills", deployment.get_skills_config()},
                {"mcp", deployment.get_mcp_config()}};
  });
}

}  // namespace quorvin::api
