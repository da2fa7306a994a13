#include "core/settings/cli_settings.h"

#include <algorithm>

#include "base/store.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "os/environment.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.config");
constexpr const char* DEFAULT_CLI_MODEL = "claude-sonnet-4-5-20250929";

std::string content_of(const Path& file) {
  return files::exists(file) ? os::read_file(file) : "{}";
}

Json parse(std::string_view content) {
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
  const std::string content = content_of(file);
  if (!text::is_valid_utf8(content)) throw std::runtime_error(fmt::format("{} is not UTF-8", file));
  try {
    return parse(content);
  } catch (const json::ParseError&) {
    return Json::object();
  }
}

void update_cli_settings(const Path& file, const std::function<void(Json&)>& change, os::Access access) {
  const auto lock = lock_file(file);
  Json settings = parse(content_of(file));
  change(settings);
  os::replace_file(file, json::pretty(settings), access);
}

bool cli_settings_name_a_key(const Path& working_dir) {
  std::vector places{get_cli_settings_path(), working_dir / ".claude/settings.json",
                     working_dir / ".claude/settings.local.json"};
  if (const auto folder = os::get_env("CLAUDE_CONFIG_DIR")) places.push_back(to_path(*folder) / "settings.json");
  return std::ranges::any_of(places, [](const Path& file) {
    return text::contains_any(files::try_read_text(file).value_or(""), {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"});
  });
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
