#include "agent/runner/launch.h"

#include <algorithm>

#include "agent/runner/errors.h"
#include "base/json_ascii.h"
#include "base/text.h"
#include "core/cli/cli_path_finder.h"
#include "core/logging/logger.h"
#include "core/settings/cli_settings.h"

namespace quorvin::agent {
namespace {

constexpr core::Logger logger("backend.agents.cli_runner");

struct ProviderVariables {
  std::string_view type;
  std::vector<std::string> keys;
  std::string base_url;
  std::string model;
};

const ProviderVariables PROVIDER_VARIABLES[] = {
    {"claude", {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"}, "ANTHROPIC_BASE_URL", "ANTHROPIC_MODEL"},
    {"openai", {"OPENAI_API_KEY"}, "OPENAI_BASE_URL", "OPENAI_MODEL"},
    {"gemini", {"GEMINI_API_KEY", "GOOGLE_API_KEY"}, "GOOGLE_GEMINI_BASE_URL", "GEMINI_MODEL"},
};
const ProviderVariables& CLAUDE_VARIABLES = PROVIDER_VARIABLES[0];

enum class Key { left_out, included };

/// Those that have a value.
Json variables_of(const core::ProviderInstance& instance, const ProviderVariables& names, Key key) {
  Json variables = Json::object();
  const auto set = [&](const std::string& name, const std::string& value) {
    if (!value.empty()) variables[name] = value;
  };
  if (key == Key::included) {
    for (const auto& name : names.keys) set(name, instance.key());
  }
  set(names.model, instance.model());
  set(names.base_url, instance.base_url());
  return variables;
}

void inject_platform_config(os::Environment& environment, const CliProvider& provider) {
  if (provider.id.empty()) return logger.warning("平台未配置 provider，跳过配置注入");
  if (!provider.instance) return logger.error("instance_id={} 不存在，跳过配置注入", provider.id);

  const core::ProviderInstance& instance = *provider.instance;
  logger.info("使用 provider: {} (id={}, type={}), model={}, base_url={}, key: {}", instance.name("未命名"),
              provider.id, instance.type(), instance.model(),
              instance.base_url().empty() ? "(默认)" : text::first(instance.base_url(), 50),
              instance.key().empty() ? "未设置" : "已设置");

  const auto names = std::ranges::find(PROVIDER_VARIABLES, instance.type(), &ProviderVariables::type);
  if (names == std::end(PROVIDER_VARIABLES)) return logger.warning("未知的 provider type: {}", instance.type());
  const Json variables = variables_of(instance, *names, Key::included);
  for (const auto& [name, value] : variables.items()) environment[name] = json::display(value);
}

bool is_claude(const CliProvider& provider) {
  return provider.instance && provider.instance->type() == CLAUDE_VARIABLES.type;
}

/// Empty when there is nothing to set.
std::string build_platform_settings_json(const CliProvider& provider, bool skip_permissions, Key key) {
  Json settings = Json::object();
  if (skip_permissions) {
    settings["permissions"] = {{"defaultMode", "bypassPermissions"}};
    settings["skipDangerousModePermissionPrompt"] = true;
  }
  if (is_claude(provider)) {
    Json variables = variables_of(*provider.instance, CLAUDE_VARIABLES, key);
    if (!variables.empty()) settings["env"] = std::move(variables);
  }
  return settings.empty() ? "" : json::spaced_ascii(settings);
}

bool fits_on_command_line(std::string_view argument) {
  if (argument.find('\0') != argument.npos) return false;
  // On Windows the CLI is a batch file, whose whole command is one line of at most 8191 characters.
  if (os::PLATFORM == os::Platform::windows) return argument.size() <= 2000 && !text::contains(argument, "\n");
  return argument.size() <= 120 << 10;
}

}  // namespace

Path find_cli(const std::stop_token& stop) {
  if (auto cli = core::find_claude_cli(stop)) return *cli;
  throw CliNotFound();
}

std::optional<std::string> root_warning(const os::Environment& environment, bool root) {
  const auto sandbox = environment.find("IS_SANDBOX");
  if (!root || (sandbox != environment.end() && sandbox->second == "1")) return std::nullopt;
  return fmt::format("Running as root without IS_SANDBOX=1, where the Claude CLI refuses to skip permissions: {}.",
                     ROOT_ADVICE);
}

CliProvider::CliProvider(const core::Config& config, const std::optional<std::string>& instance_id)
    : id(instance_id && !instance_id->empty() ? *instance_id : config.selected_custom_id().value_or("")),
      instance(id.empty() ? std::nullopt : core::get_provider_config_by_id(config, id)) {}

os::Environment build_cli_env(const Path& cli, const CliProvider& provider) {
  os::Environment environment = core::enrich_env_for_cli(os::current_environment(), cli);
  environment.erase("CLAUDECODE");  // With it the CLI takes itself for nested in another, and refuses to work.
  environment["DELVARE_CLI"] = "1";
  inject_platform_config(environment, provider);
  return environment;
}

void CliArguments::add_settings(const CliProvider& provider, bool skip_permissions, const Path& project_dir) {
  if (is_claude(provider) && !provider.instance->key().empty() && core::cli_settings_name_a_key(project_dir)) {
    return add_settings_file(provider, skip_permissions);
  }
  const std::string settings = build_platform_settings_json(provider, skip_permissions, Key::left_out);
  if (!settings.empty()) add({"--settings", settings});
}

void CliArguments::add_settings_file(const CliProvider& provider, bool skip_permissions) {
  const std::string settings = build_platform_settings_json(provider, skip_permissions, Key::included);
  if (!settings.empty()) add_file("--settings", "json", settings);
}

void CliArguments::add_system_prompt(const std::string& prompt) {
  if (!fits_on_command_line(prompt)) return add_file("--system-prompt-file", "md", prompt);
  if (!prompt.empty()) add({"--system-prompt", prompt});
}

void CliArguments::add_file(const std::string& option, std::string_view extension, std::string_view content) {
  add({option, to_utf8(files_.emplace_back(extension, content).path())});
}

}  // namespace quorvin::agent
