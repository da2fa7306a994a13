#include "core/ports/listeners.h"

#include "base/text.h"
#include "core/ports/port_logger.h"
#include "os/process.h"

namespace quorvin::core {
namespace {

constexpr Duration PROBE_TIMEOUT = 5s;

/// Whatever the exit code: these tools also fail when they merely find nothing.
std::string output_of(const std::vector<std::string>& args, const std::stop_token& stop) {
  const os::RunResult result = os::run({.args = args}, {.timeout = PROBE_TIMEOUT, .stop = stop});
  if (result.timed_out() || result.stopped()) throw std::runtime_error(args.front() + " did not finish");
  return text::repair_utf8(result.output);
}

std::optional<std::int64_t> ask_netstat(int port, const std::stop_token& stop) {
  for (const std::string& line : text::lines(output_of({"netstat", "-ano", "-p", "TCP"}, stop))) {
    const auto fields = text::words(line);  // Protocol, local address, remote address, state, process.
    if (fields.size() >= 5 && fields[1].ends_with(fmt::format(":{}", port)) && fields[3] == "LISTENING") {
      return text::parse_integer(fields[4]);
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> ask_lsof(int port, const std::stop_token& stop) {
  const auto pids =
      text::lines(output_of({"lsof", fmt::format("-iTCP:{}", port), "-sTCP:LISTEN", "-n", "-P", "-t"}, stop));
  return pids.empty() ? std::nullopt : text::parse_integer(pids.front());
}

}  // namespace

std::optional<int> get_port_pid(int port, const std::stop_token& stop, os::Platform platform) {
  try {
    const auto pid = platform == os::Platform::windows ? ask_netstat(port, stop) : ask_lsof(port, stop);
    if (pid) return static_cast<int>(*pid);
  } catch (const std::runtime_error& error) {
    port_logger.debug("get_port_pid failed for port {}: {}", port, error.what());
  }
  return std::nullopt;
}

bool is_docker_pid(int pid, const std::stop_token& stop, os::Platform platform) {
  const std::string id = std::to_string(pid);
  try {
    if (platform == os::Platform::windows) {
      const std::string row = output_of({"tasklist", "/FI", "PID eq " + id, "/FO", "CSV", "/NH"}, stop);
      return text::contains(text::lower(row), "docker");
    }
    return text::contains_any(text::lower(output_of({"ps", "-p", id, "-o", "comm="}, stop)), {"docker", "containerd"});
  } catch (const std::runtime_error& error) {
    port_logger.debug("is_docker_pid check failed for pid {}: {}", pid, error.what());
    return false;
  }
}

}  // namespace quorvin::core
