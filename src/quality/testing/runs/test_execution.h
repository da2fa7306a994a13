#pragma once

#include "agent/tasks/task_registry.h"
#include "core/projects/registry.h"

// Running a project's own tests. Each run that comes to its end is saved and reported, whatever its exit status.
namespace quorvin::quality {

/// Starts the tests of a target in the project's testing slot. All frames go to `socket`, also that of a refusal.
void start_test_run(agent::CLITaskManager& tasks, const core::Project& project, const std::string& target,
                    const http::SocketPtr& socket);

void send_test_error(http::WebSocket& socket, std::string_view message);

/// The newest run in the history with that id.
std::optional<Json> find_test_run(const Path& project_dir, const std::string& id);

/// Those of a run's tests that failed; with `names`, only those of these names.
std::vector<Json> failed_tests(const Json& run, const std::vector<std::string>& names = {});

/// The command for a run's failed tests. Only pytest can be told which; other frameworks run the whole target again.
/// None when the project no longer has a framework for that.
std::optional<std::vector<std::string>> rerun_command(const Path& project_dir, const Json& run);

/// Runs that command and returns the new record. Throws when it can't be run or saved, and at a stop.
Json rerun_tests(const Path& project_dir, const Json& run, const std::vector<std::string>& command,
                 const std::stop_token& stop);

}  // namespace quorvin::quality
