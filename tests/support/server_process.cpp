#include "support/server_process.h"

#include <signal.h>

#include <atomic>

namespace quorvin::test {

os::Command server_command(const os::Environment& settings) {
  os::Environment environment = settings;
  environment.merge(os::current_environment());
  return {.args = {sandbox().installation() / "server"}, .env = std::move(environment)};
}

namespace {

/// A file of its own for each server: a port is free again once its server has gone, and a line that the last one
/// there wrote would pass for this one's start.
Path fresh_output_file() {
  static std::atomic<int> servers = 0;
  return sandbox().root() / fmt::format("server-{}.out", ++servers);
}

}  // namespace

ServerProcess::ServerProcess(os::Environment settings) : Client(number()), output_file_(fresh_output_file()) {
  settings["DELVARE_PORT"] = std::to_string(port());
  os::Command command = server_command(settings);
  command.output_file = output_file_;
  process_.emplace(command);

  const bool settled = eventually([&] { return process_->exit_code() || output().find(url()) != std::string::npos; });
  if (!settled || process_->exit_code()) throw std::runtime_error("the server did not start:\n" + output());
}

ServerProcess::~ServerProcess() {
  if (!killed_) {
    EXPECT_EQ(stop(), 0) << "the server did not exit in good order";
  }
  if (testing::Test::HasFailure()) std::cout << "--- The server's output:\n" << output();
}

std::string ServerProcess::output() const {
  return files::try_read_text(output_file_).value_or("");
}

int ServerProcess::stop() {
  process_->terminate();
  return process_->wait(PATIENCE).value_or(-1);
}

void ServerProcess::kill() {
  process_->kill_tree();
  process_->wait();
  killed_ = true;
}

void ServerProcess::kill_alone() {
  ::kill(pid(), SIGKILL);
  process_->wait();
  killed_ = true;
}

}  // namespace quorvin::test
