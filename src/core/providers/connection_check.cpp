#include "core/providers/connection_check.h"

#include "base/secret_file.h"
#include "core/cli/cli_path_finder.h"
#include "core/logging/logger.h"
#include "core/logging/trace_context.h"
#include "core/settings/cli_settings.h"
#include "core/settings/secrets.h"
#include "os/process.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.services.provider_service");
constexpr std::size_t LOGGED_URL_LENGTH = 50;
constexpr std::size_t LOGGED_OUTPUT_LENGTH = 200;

/// Its text is the reply's.
struct TestFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Those that have a value.
Json variables_of(const ConnectionSettings& settings) {
  Json variables = Json::object();
  for (const auto& [name, value] : {std::pair("ANTHROPIC_API_KEY", settings.key),
                                    {"ANTHROPIC_AUTH_TOKEN", settings.key},
                                    {"ANTHROPIC_BASE_URL", settings.base_url},
                                    {"ANTHROPIC_MODEL", settings.model}}) {
    if (!value.empty()) variables[name] = value;
  }
  return variables;
}

os::Environment child_environment(const Path& cli, const ConnectionSettings& settings) {
  os::Environment environment = enrich_env_for_cli(os::current_environment(), cli);
  environment["DELVARE_TRACE_ID"] = current_context().trace_id;
  // Left to itself the CLI retries a bad key for minutes, which would read as a time-out.
  environment["CLAUDE_CODE_MAX_RETRIES"] = "0";
  const Json variables = variables_of(settings);
  for (const auto& [name, value] : variables.items()) environment[name] = json::display(value);
  return environment;
}

os::RunResult run_to_its_end(const os::Command& command, const ConnectionTestOptions& options) {
  try {
    auto result = os::run(command, {.timeout = options.timeout, .stop = options.stop});
    if (result.timed_out()) throw TestFailure("连接超时（30秒）");
    if (result.stopped()) throw std::runtime_error("服务正在关闭");
    return result;
  } catch (const std::system_error& error) {
    using enum std::errc;
    for (const auto reason : {no_such_file_or_directory, permission_denied, executable_format_error}) {
      if (error.code() == reason) throw TestFailure("无法执行 Claude CLI: " + command.args.front());
    }
    throw;
  }
}

os::RunResult greet(const Path& cli, const ConnectionSettings& settings, os::Environment environment,
                    const ConnectionTestOptions& options) {
  os::Command command{.args = {to_utf8(cli), "--print", "hi"}, .env = std::move(environment)};
  std::optional<SecretFile> file;
  if (!settings.key.empty() && cli_settings_name_a_key(".")) {
    file.emplace("json", json::spaced({{"env", variables_of(settings)}}));
    command.args.insert(command.args.end(), {"--settings", to_utf8(file->path())});
  } else if (const Json keyless = variables_of({.model = settings.model, .base_url = settings.base_url});
             !keyless.empty()) {
    command.args.insert(command.args.end(), {"--settings", json::spaced({{"env", keyless}})});
  }
  return run_to_its_end(command, options);
}

void require_success(const os::RunResult& result, std::string_view key) {
  const std::string output = mask_secret(result.output, key);
  const std::string errors = mask_secret(result.errors, key);
  if (result.ok()) return logger.info("连接测试成功: {}", text::first(output, LOGGED_OUTPUT_LENGTH));

  logger.error("连接测试失败: returncode={}, stdout={}, stderr={}", result.exit_code,
               text::first(output, LOGGED_OUTPUT_LENGTH), text::first(errors, LOGGED_OUTPUT_LENGTH));
  // The CLI tells of a refused request on standard output, and keeps standard error for its warnings.
  const std::string& reason = errors.empty() || text::contains(output, "API Error") ? output : errors;
  throw TestFailure(reason.empty() ? "未知错误" : reason);
}

Json version_report(const Path& cli, const std::stop_token& stop) {
  const auto version = get_cli_version(cli, stop);
  Json hint;
  if (version && !check_min_version(*version, AUTO_MEMORY_MIN_VERSION)) {
    hint = fmt::format("当前 CLI 版本 {}，建议升级到 {}+ 以启用 Auto Memory 功能。运行: claude update", *version,
                       AUTO_MEMORY_MIN_VERSION);
  }
  return {{"cli_version", version}, {"cli_upgrade_hint", hint}};
}

void log_subject(const ConnectionSettings& settings, const std::optional<ProviderInstance>& stored) {
  const std::string subject =
      stored ? fmt::format("[{}] {}, type: {}, ", stored->name("未命名"), stored->id(), stored->type("unknown")) : "";
  logger.info("测试连接: {}model: {}, base_url: {}, key: {}", subject, settings.model,
              settings.base_url.empty() ? "(默认)" : text::first(settings.base_url, LOGGED_URL_LENGTH),
              settings.key.empty() ? "未设置" : "已设置");
}

Json failure(std::string_view error) {
  return {{"ok", false}, {"error", error}};
}

Json test_connection(const ConnectionSettings& settings, const std::optional<ProviderInstance>& stored,
                     const ConnectionTestOptions& options) try {
  const auto [cli, problem] = check_cli_installed(options.stop);
  if (!cli) return failure(problem + "\n\n" + get_installation_guide());

  os::Environment environment = child_environment(*cli, settings);
  if (!stored) environment["ANTHROPIC_AUTH_TOKEN"] = settings.key;
  log_subject(settings, stored);
  require_success(greet(*cli, settings, std::move(environment), options), settings.key);

  Json reply = {{"ok", true}};
  if (stored) reply.update({{"model", settings.model}, {"claude_path", *cli}});
  reply.update(version_report(*cli, options.stop));
  return reply;
} catch (const TestFailure& error) {
  return failure(error.what());
} catch (const std::exception& error) {
  return failure("连接失败: " + mask_secret(error.what(), settings.key));
}

}  // namespace

Json test_provider_connection(const Config& config, std::string_view id, const ConnectionTestOptions& options) {
  const auto instance = get_provider_config_by_id(config, id);
  if (!instance) return failure("实例不存在");
  return test_connection({instance->model(), instance->token(), instance->base_url()}, instance, options);
}

Json test_config_connection(const ConnectionSettings& settings, const ConnectionTestOptions& options) {
  return test_connection(settings, std::nullopt, options);
}

}  // namespace quorvin::core
