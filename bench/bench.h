#pragma once

// What the benchmark's programs share. Each runs the server only inside a test::Sandbox, and prints one row of the
// table per figure that it measures.

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "core/projects/registry.h"
#include "support/server_process.h"

namespace quorvin::bench {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start);
double median(std::vector<double> values);
/// The value below which `fraction` of them lie.
double percentile(std::vector<double> values, double fraction);

/// Prints a row: what was measured, the figure, the target and whether the figure meets it.
void report(std::string_view measure, std::string_view figure, std::string_view target, bool met);

/// Reports the median of these times in milliseconds against a target in milliseconds.
void report_median_ms(std::string_view measure, const std::vector<double>& times, double target_ms);

/// A row without a target, for a figure that explains another.
void inform(std::string_view measure, std::string_view figure);

/// From /proc: the resident memory in MB, all of it or only what no file backs (heap, stacks), and the CPU time in ms
/// that the process itself has used so far.
double resident_mb(int pid);
double anonymous_mb(int pid);
double cpu_ms(int pid);

/// The command that starts the sandbox's server. The words of QUORVIN_BENCH_WRAP, when that is set, come before it:
/// "valgrind --tool=callgrind", say.
os::Command server_command(int port);

/// The sandbox's server, ready by the time it is constructed.
class Server : private test::ReservedPort, public test::Client {
 public:
  Server();
  ~Server();

  int pid() const { return process_->pid(); }
  /// Sends SIGTERM, and waits for the exit.
  void stop();

 private:
  std::optional<os::Process> process_;
};

/// Whether /readyz says "ready".
bool is_ready(const test::Client& client);

/// Registers that many projects, each with a plan of `features` features, of which every third passes.
std::vector<core::Project> add_projects(int count, int features);

/// Reads the project's event stream until its run has ended, and gives its last status. Unlike polling, this costs
/// the server next to nothing.
std::string await_end(test::SocketClient& stream);

/// Runs `measure` in a fresh sandbox, and turns a failure into a message and an exit code.
int run(const std::function<void()>& measure);

}  // namespace quorvin::bench
