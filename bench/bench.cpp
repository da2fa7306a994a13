#include "bench.h"

#include <unistd.h>
#include <algorithm>
#include <iostream>

#include "base/text.h"
#include "support/plan.h"

namespace quorvin::bench {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  return percentile(std::move(values), 0.5);
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

void report(std::string_view measure, std::string_view figure, std::string_view target, bool met) {
  std::cout << fmt::format("result\t{}\t{}\t{}\t{}\n", measure, figure, target, met ? "pass" : "MISS") << std::flush;
}

void report_median_ms(std::string_view measure, const std::vector<double>& times, double target_ms) {
  const double figure = median(times);
  report(measure, fmt::format("{:.1f} ms (median of {})", figure, times.size()), fmt::format("{:.0f} ms", target_ms),
         figure <= target_ms);
}

void inform(std::string_view measure, std::string_view figure) {
  std::cout << fmt::format("result\t{}\t{}\t-\t-\n", measure, figure) << std::flush;
}

namespace {

std::vector<std::string> wrapper;  // Read before the sandbox replaces the environment.

std::vector<std::string> proc_fields(int pid, const char* file) {
  return text::split(os::read_file(fmt::format("/proc/{}/{}", pid, file)), " ");
}

}  // namespace

double resident_mb(int pid) {
  const auto pages = text::parse_integer(proc_fields(pid, "statm").at(1));
  return static_cast<double>(pages.value_or(0) * sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double anonymous_mb(int pid) {
  for (const std::string& line : text::lines(os::read_file(fmt::format("/proc/{}/status", pid)))) {
    if (!line.starts_with("RssAnon:")) continue;
    const auto fields = text::split(text::trim(line.substr(8)), " ");
    return static_cast<double>(text::parse_integer(fields.at(0)).value_or(0)) / 1024;  // In kB.
  }
  return 0;
}

double cpu_ms(int pid) {
  // The command's name, in parentheses, may hold blanks: the fields are counted from its end.
  const std::string stat = os::read_file(fmt::format("/proc/{}/stat", pid));
  const auto fields = text::split(stat.substr(stat.rfind(')') + 2), " ");
  const auto ticks = text::parse_integer(fields.at(11)).value_or(0) + text::parse_integer(fields.at(12)).value_or(0);
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool is_ready(const test::Client& client) {
  try {
    return json::text(client.get("/readyz").json(), "status") == "ready";
  } catch (const std::exception&) {
    return false;  // Not listening yet.
  }
}

os::Command server_command(int port) {
  os::Command command = test::server_command({{"DELVARE_PORT", std::to_string(port)}});
  command.args.insert(command.args.begin(), wrapper.begin(), wrapper.end());
  command.output_file = test::sandbox().root() / fmt::format("server-{}.out", port);
  return command;
}

Server::Server() : Client(number()) {
  const os::Command command = server_command(port());
  process_.emplace(command);
  for (const WaitLimit limit(60s); !is_ready(*this); sleep_for(1ms, {})) {
    if (process_->exit_code() || limit.expired()) {
      throw std::runtime_error("the server did not start:\n" + files::try_read_text(command.output_file).value_or(""));
    }
  }
}

Server::~Server() {
  if (process_) stop();
}

void Server::stop() {
  process_->terminate();
  process_->wait(60s);
  process_.reset();
}

std::vector<core::Project> add_projects(int count, int features) {
  std::vector<core::Project> projects;
  for (int index = 0; index < count; ++index) {
    test::Plan plan(features);
    for (int id = 3; id <= features; id += 3) plan.feature(id)["passes"] = true;
    projects.push_back(test::sandbox().add_project(fmt::format("project-{}", index)));
    plan.write_to(projects.back().path);
  }
  return projects;
}

std::string await_end(test::SocketClient& stream) {
  while (true) {
    const Json frame = stream.receive();
    const std::string status = frame["type"] == "status" ? json::display(frame["data"]) : "";
    if (text::is_one_of(status, {"completed", "paused", "failed", "stopped"})) return status;
  }
}

int run(const std::function<void()>& measure) {
  if (const char* words = std::getenv("QUORVIN_BENCH_WRAP")) wrapper = text::split(words, " ");
  try {
    const test::Sandbox sandbox;
    measure();
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    std::cerr << "The benchmark failed: " << error.what() << "\n";
    return EXIT_FAILURE;
  }
}

}  // namespace quorvin::bench
