#pragma once

#include "os/wait.h"
#include "runtime/toolchain/report.h"
#include "runtime/toolchain/toolbox.h"

namespace quorvin::runtime {

struct ProbeTimeouts {
  std::chrono::seconds usual = 5s;
  std::chrono::seconds docker_info = 8s;
  std::chrono::seconds playwright = 10s;
};

/// Finds out how each dependency is doing. A program that is missing, fails or hangs is a result, never an exception.
/// The probes may run side by side.
class Probes {
 public:
  Probes(const Toolbox& tools, const ProbeTimeouts& timeouts, std::stop_token stop)
      : tools_(tools), timeouts_(timeouts), stop_(std::move(stop)) {}

  ProbeResult homebrew() const;
  ProbeResult winget() const;
  ProbeResult pkg_manager() const;
  ProbeResult git() const;
  ProbeResult node() const;
  ProbeResult claude_cli() const;
  ProbeResult writable_dirs() const;
  ProbeResult docker() const;
  ProbeResult playwright() const;

 private:
  struct Answer;

  Answer ask(const Path& program, std::vector<std::string> args, std::chrono::seconds timeout) const;
  Answer ask_version(const Path& program) const;
  ProbeResult version_of(std::string_view name, const std::optional<Path>& program, std::string if_missing) const;

  const Toolbox& tools_;
  const ProbeTimeouts timeouts_;
  const std::stop_token stop_;
};

/// "apt-get", "dnf" or "yum".
std::optional<std::string> find_package_manager(const Toolbox& tools);

}  // namespace quorvin::runtime
