#include "core/settings/cli_settings.h"

#include "base/store.h"
#include "base/text.h"
#include "core/logging/logger.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.config");
constexpr const char* DEFAULT_CLI_MODEL = "claude-sonnet-4-5-20250929";

Json load(const Path& file) {
  if (!files::exists(file)) return Json::object();
  const std::string content = os::read_file(file);
  if (!text::is_valid_utf8(content)) throw std::runtime_error(fmt::format("{} is not UTF-8", file));
  try {
    Json settings = json::parse(json::without_comments(content));
    if (!settings.is_object()) throw json::ParseError("expected an object");
    return settings;
  } catch (const json::ParseError& error) {
    logger.warning("无法解析 CLI settings.json，跳过: {}", error.what());
    throw;
  }
}

}  // namespace

Path get_cli_settings_path() {
  return os::home_dir() / ".claude" / "settings.json";
}

Json read_cli_settings(const Path& file) {
  try {
    return load(file);
  } catch (const json::ParseError&) {
    return Json::object();
  }
}

void update_cli_settings(const Path& file, const std::function<void(Json&)>& change) {
  const auto lock = lock_file(file);
  Json settings = load(file);
  change(settings);
  os::replace_file(file, json::pretty(settings), os::Access::owner_only);
}

CliModelEntries CliModelEntries::read() {
  const Json env = json::at(read_cli_settings(), "env");
  return {.model = json::text(env, "ANTHROPIC_MODEL"),
          .api_key = json::text(env, "ANTHROPIC_AUTH_TOKEN"),
          .base_url = json::text(env, "ANTHROPIC_BASE_URL")};
}

std::string get_current_model() {
  return json::text(json::at(read_cli_settings(), "env"), "ANTHROPIC_MODEL", DEFAULT_CLI_MODEL);
}

std::string get_current_api_key() {
  return CliModelEntries::read().api_key;
}

void update_cli_model(const std::optional<std::string>& model, const std::optional<std::string>& api_key,
                      const std::optional<std::string>& base_url) {
  update_cli_settings(get_cli_settings_path(), [&](Json& settings) {
    Json& env = json::ensure_object(settings, "env");
    if (model) env["ANTHROPIC_MODEL"] = *model;
    if (api_key && !api_key->empty()) env["ANTHROPIC_AUTH_TOKEN"] = *api_key;
    if (base_url) env["ANTHROPIC_BASE_URL"] = *base_url;
  });
}

}  // namespace quorvin::core
