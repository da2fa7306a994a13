#include "agent/cli_manager.h"

#include "core/locations.h"
#include "core/logging/logger.h"
#include "core/projects/project_config.h"

namespace quorvin::agent {
namespace {

constexpr core::Logger logger("backend.services.cli_manager");

}  // namespace

CLIManager::CLIManager(const AgentRuntime& runtime) : runtime_(runtime), delvare_dir_(core::project_root()) {}

CLIManager::Lease CLIManager::get_delvare_cli(EventCallback on_event) const {
  return std::make_shared<CLIAgentRunner>(runtime_,
                                          RunnerOptions{.project_dir = delvare_dir_, .on_event = std::move(on_event)});
}

CLIManager::Lease CLIManager::get_project_cli(const Path& project_dir, const std::optional<std::string>& key,
                                              EventCallback on_event, const std::stop_token& stop) {
  const auto session = key ? lease_session(*key, stop) : nullptr;
  RunnerOptions options{
      .project_dir = project_dir,
      .on_event = std::move(on_event),
      .provider_instance_id = core::ProjectConfig(project_dir).get_effective_provider_instance_id(runtime_.config)};
  if (!session) return std::make_shared<CLIAgentRunner>(runtime_, std::move(options));

  std::optional<CLIAgentRunner>& runner = session->runner;
  if (runner && runner->provider_instance_id() != options.provider_instance_id) {
    logger.info("Provider 已变更: {} → {}，重建 CLI session: {}", json::display(runner->provider_instance_id()),
                json::display(options.provider_instance_id), *key);
    runner.reset();
  }
  if (runner) {
    runner->set_on_event(std::move(options.on_event));
  } else {
    runner.emplace(runtime_, std::move(options));
  }
  return {session, &*runner};
}

std::shared_ptr<CLIManager::Session> CLIManager::lease_session(const std::string& key, const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  Session& session = active_sessions_[key];
  if (!WaitLimit(stop).wait(returned_, lock, [&] { return !session.leased; })) return nullptr;
  session.leased = true;
  lock.unlock();

  return {&session, [this](Session* given_back) {
            if (given_back->runner) given_back->runner->set_on_event({});
            const std::lock_guard returning(mutex_);
            given_back->leased = false;
            returned_.notify_all();
          }};
}

}  // namespace quorvin::agent
