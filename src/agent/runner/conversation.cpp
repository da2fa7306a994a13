#include "agent/runner/conversation.h"

#include "agent/runner/cli_child.h"
#include "agent/skills/skills_sync.h"
#include "base/crypto.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "core/logging/trace_context.h"
#include "core/ports/port_environment.h"

namespace quorvin::agent {
namespace {

constexpr core::Logger logger("backend.agents.cli_runner");

CliArguments command_line(const Path& cli, CliMode mode, const Prompt& prompt, const CliProvider& provider,
                          const Path& project_dir) {
  CliArguments arguments(cli);
  if (mode == CliMode::one_shot) {
    arguments.add({"--print", "--output-format", "stream-json", "--verbose"});
  } else {
    arguments.add({"--output-format", "stream-json", "--input-format", "stream-json", "--verbose"});
  }
  arguments.add({"--include-partial-messages"});  // Only the model's stream tells what each call has put out.
  arguments.add_settings(provider, prompt.skip_permissions, project_dir);
  arguments.add_system_prompt(prompt.system);
  if (!prompt.tools.empty()) {
    // With permissions skipped, the CLI offers the model all of its tools whatever is allowed: --tools limits them.
    const std::string tools = text::join(prompt.tools, ",");
    arguments.add({"--tools", tools});
    if (mode != CliMode::one_shot) arguments.add({"--allowedTools", tools});
  }
  if (prompt.skip_permissions) {
    arguments.add({"--dangerously-skip-permissions", "--permission-mode", "bypassPermissions"});
  }
  return arguments;
}

os::Environment child_environment(const Path& cli, const CliProvider& provider, const Path& project_dir) {
  os::Environment environment = build_cli_env(cli, provider);
  environment["DELVARE_TRACE_ID"] = core::current_context().trace_id;
  try {
    return core::build_project_port_env(project_dir, environment);
  } catch (const std::exception& error) {
    logger.warning("注入项目端口环境失败: {}", error.what());
    return environment;
  }
}

std::string provider_name(const core::ProviderInstance& instance) {
  const std::string url = text::lower(instance.base_url());
  for (const char* cloud : {"bedrock", "vertex"}) {
    if (text::contains(url, cloud)) return cloud;
  }
  return instance.type();
}

}  // namespace

Conversation::Conversation(const AgentRuntime& runtime, RunnerOptions options)
    : runtime_(runtime),
      control_(options.control),
      project_dir_(std::move(options.project_dir)),
      agent_type_(std::move(options.agent_type)),
      provider_instance_id_(std::move(options.provider_instance_id)),
      on_event_(std::make_shared<const EventCallback>(std::move(options.on_event))),
      session_id_(options.session_id == "" ? std::nullopt : std::move(options.session_id)) {
  core::current_context().agent_type = agent_type_;
  try {
    sync_skills_to_project(project_dir_, runtime_.shutdown);
  } catch (const std::exception& error) {
    logger.debug("同步平台 skills 失败: {}", error.what());
  }
}

std::optional<std::string> Conversation::session_id() const {
  const std::lock_guard lock(mutex_);
  return session_id_;
}

std::int64_t Conversation::tokens_used() const {
  const std::lock_guard lock(mutex_);
  return tokens_used_;
}

double Conversation::cost_usd() const {
  const std::lock_guard lock(mutex_);
  return cost_usd_;
}

bool Conversation::is_process_alive() const {
  const auto current = child();
  return current && current->is_alive();
}

std::optional<int> Conversation::pid() const {
  const auto current = child();
  return current ? std::optional(current->pid()) : std::nullopt;
}

void Conversation::set_on_event(EventCallback on_event) {
  auto replacement = std::make_shared<const EventCallback>(std::move(on_event));
  const std::lock_guard lock(mutex_);
  on_event_.swap(replacement);
}

void Conversation::emit(std::string_view type, Json data) const {
  std::unique_lock lock(mutex_);
  const auto on_event = on_event_;
  lock.unlock();
  if (!*on_event) return;

  const core::TraceContext& context = core::current_context();
  (*on_event)({{"type", type},
               {"data", as_event_data(std::move(data))},
               {"trace_id", context.trace_id},
               {"session_id", session_id().value_or(context.session_id)},
               {"window_id", core::UNSET},
               {"task_type", agent_type_.empty() ? "unknown" : agent_type_},
               {"runner_mode", "oneshot"},
               {"source", "cli_runner"}});
}

std::shared_ptr<CliChild> Conversation::start_child(const Path& cli, CliMode mode, const Prompt& prompt,
                                                    const std::stop_token& stop) {
  const CliProvider provider(runtime_.config, provider_instance_id_);
  CliArguments arguments = command_line(cli, mode, prompt, provider, project_dir_);
  if (const auto session = session_id()) arguments.add({"--resume", *session});
  auto started = std::make_shared<CliChild>(std::move(arguments), project_dir_,
                                            child_environment(cli, provider, project_dir_), control_, stop);
  auto previous = started;  // Is let go of after the lock.
  const std::lock_guard lock(mutex_);
  child_.swap(previous);
  return started;
}

std::shared_ptr<CliChild> Conversation::child() const {
  const std::lock_guard lock(mutex_);
  return child_;
}

void Conversation::announce(const CliChild& child) const {
  emit("process_spawned", {{"pid", child.pid()}, {"cwd", project_dir_}});
}

void Conversation::send_control_request(CliChild& child, std::string_view subtype) {
  child.send({{"type", "control_request"},
              {"request_id", fmt::format("req_{}_{}", ++request_counter_, random_hex(8))},
              {"request", {{"subtype", subtype}}}});
}

bool Conversation::forget_unknown_session(std::string_view errors) {
  const std::lock_guard lock(mutex_);
  if (!session_id_ || !text::contains(errors, "No conversation found")) return false;
  logger.warning("CLI 找不到会话 {}，将开始新的会话", *session_id_);
  session_id_.reset();
  return true;
}

void Conversation::adopt_session(const std::string& id) {
  if (id.empty()) return;
  core::current_context().session_id = text::first(id, 12);
  const std::lock_guard lock(mutex_);
  session_id_ = id;
}

void Conversation::set_totals(std::int64_t tokens, double cost) {
  const std::lock_guard lock(mutex_);
  tokens_used_ = tokens;
  cost_usd_ = cost;
}

Json Conversation::metadata() const {
  const auto instance = CliProvider(runtime_.config, provider_instance_id_).instance;
  return {{"model", instance ? instance->model("unknown") : "unknown"},
          {"provider", instance ? provider_name(*instance) : "unknown"},
          {"agent_type", agent_type_}};
}

}  // namespace quorvin::agent
