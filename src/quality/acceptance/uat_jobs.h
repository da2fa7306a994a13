#pragma once

#include "agent/runner/runtime.h"
#include "agent/tasks/task_registry.h"
#include "core/projects/registry.h"

namespace quorvin::quality {

class UATAgentRunner;

/// Runs the acceptance agent's jobs, one at a time for each project, as its task "uat". Safe to use from any thread.
class UatJobs {
 public:
  UatJobs(agent::CLITaskManager& tasks, const agent::AgentRuntime& agents) : tasks_(tasks), agents_(agents) {}

  /// Lets a client start, follow and stop jobs until it leaves; a job goes on without it.
  void serve(const core::Project& project, const http::SocketPtr& socket, const std::stop_token& stop) const;

  /// Analyses the pending reports, the oldest first, until one fails. Does nothing while a job runs.
  void start_analysis_queue(const core::Project& project) const;

 private:
  /// Who asked for a job. That socket gets its beginning and its end, whichever one follows the log by then.
  struct Client {
    core::Project project;
    http::SocketPtr socket;
  };

  struct Job {
    std::string_view name;                      ///< For the log.
    std::function<Json(UATAgentRunner&)> work;  ///< Returns the data of the "done" frame.
    std::function<void()> after_success;
  };

  void take_order(const Client& client, const Json& order) const;
  Job analysis_job(const Client& client, const std::string& error_id) const;
  void start(const Client& client, Job job) const;
  void carry_out(const Client& client, const Job& job, const agent::Task& task) const;

  agent::CLITaskManager& tasks_;
  const agent::AgentRuntime& agents_;
};

}  // namespace quorvin::quality
