#include "desktop/backend.h"

#include "base/files.h"
#include "desktop/failing_as.h"
#include "http/client.h"

namespace quorvin::desktop {
namespace {

constexpr const char* SERVER_PROGRAM = os::PLATFORM == os::Platform::windows ? "server.exe" : "server";
constexpr Duration SHUTDOWN_GRACE = 3s;

os::Environment backend_environment(const Path& resource_root, const std::optional<Path>& log_folder) {
  os::Environment environment = {{"DELVARE_VELUM", "1"},
                                 {"DELVARE_DESKTOP_BASE_URL", BACKEND_URL},
                                 {"DELVARE_ROOT", to_utf8(resource_root)},
                                 {"DELVARE_RESOURCES_PATH", to_utf8(resource_root)},
                                 {"DEPLOYMENT_MODE", "cloud"}};
  if (log_folder) environment["DELVARE_DESKTOP_LOG_DIR"] = to_utf8(*log_folder);
  environment.merge(os::current_environment());
  return environment;
}

bool probe_backend(const std::string& url, const std::stop_token& stop) {
  try {
    return http::fetch({.url = url, .timeout = PROBE_TIMEOUT}, stop).status == 200;
  } catch (const http::ClientError& error) {
    if (error.kind() != http::ClientError::Kind::other) return false;
    throw std::runtime_error(fmt::format("backend probe failed for {}: {}", url, error.what()));
  }
}

}  // namespace

Path resolve_backend_executable(const AppFolders& folders) {
  if (!folders.resources) throw std::runtime_error("failed to resolve resource dir: the program's path is unknown");
  const Path packaged = *folders.resources / "_up_";
  Path executable = (files::exists(packaged) ? packaged : *folders.resources) / "backend-dist" / SERVER_PROGRAM;
  if (!files::exists(executable)) throw std::runtime_error(fmt::format("packaged backend not found: {}", executable));
  return executable;
}

std::unique_ptr<os::Process> spawn_backend(const Path& executable, const AppFolders& folders,
                                           const HostLogger& logger) {
  const Path server_folder = executable.parent_path();
  const Path log_folder = folders.logs().value_or(os::temp_dir() / "Quorvin");
  const Path log_file = log_folder / LOG_FILE_NAME;

  failing_as(fmt::format("failed to create desktop log dir {}", log_folder),
             [&] { fs::create_directories(log_folder); });
  logger.info(fmt::format("spawning backend: {}", executable));
  failing_as(fmt::format("failed to open desktop log file {}", log_file), [&] { os::append_to_file(log_file, ""); });
  return failing_as(fmt::format("failed to start backend at {}", executable), [&] {
    return std::make_unique<os::Process>(
        os::Command{.args = {to_utf8(executable)},
                    .cwd = server_folder,
                    .env = backend_environment(server_folder.parent_path(), folders.logs()),
                    .output_file = log_file,
                    .ends_with_starter = true});
  });
}

bool wait_for_backend_ready(const BackendOptions& options, const HostLogger& logger, const std::stop_token& stop) {
  for (int attempt = 1; attempt <= READINESS_ATTEMPTS; ++attempt) {
    if (probe_backend(options.url + "/healthz", stop) && probe_backend(options.url + "/readyz", stop)) {
      logger.info(fmt::format("backend ready after {} probe(s)", attempt));
      return true;
    }
    if (!sleep_for(options.readiness_interval, stop)) return false;
  }
  throw std::runtime_error("backend readiness probe timed out after 30 seconds");
}

// On Windows the server ends at once. Elsewhere it gets a moment to end its own children, and is killed after that.
void shutdown_backend(AppState& state) {
  const auto child = std::move(state.backend_child);
  if (!child) return;
  child->terminate();
  child->wait(SHUTDOWN_GRACE);
}

}  // namespace quorvin::desktop
