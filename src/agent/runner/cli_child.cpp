#include "agent/runner/cli_child.h"

#include "base/json_ascii.h"
#include "base/store.h"
#include "base/text.h"
#include "core/locations.h"
#include "core/logging/logger.h"

namespace quorvin::agent {
namespace {

constexpr core::Logger logger("backend.agents.cli_runner");

/// Lists the living children, for whoever has to clear up after a server that was killed.
Path pid_file() {
  return core::data_dir() / "cli_pids.txt";
}

void register_pid(int pid) try {
  const auto lock = lock_file(pid_file());
  os::append_to_file(pid_file(), fmt::format("{}\n", pid));
} catch (const std::system_error& error) {
  logger.error("写入 PID 文件失败: {}", error.what());
}

void unregister_pid(int pid) try {
  const auto lock = lock_file(pid_file());
  if (!files::exists(pid_file())) return;
  std::string others;
  for (const std::string& line : text::words(files::read_text(pid_file()))) {
    if (line != std::to_string(pid)) others += line + '\n';
  }
  os::replace_file(pid_file(), others);
} catch (const std::system_error& error) {
  logger.error("清理 PID 文件失败: {}", error.what());
}

}  // namespace

CliChild::CliChild(CliArguments arguments, const Path& cwd, os::Environment environment, RunControl* control,
                   const std::stop_token& stop)
    : control_(control),
      arguments_(std::move(arguments)),
      process_({.args = arguments_->words(), .cwd = cwd, .env = std::move(environment), .piped_input = true}),
      on_stop_(stop, Killer{this}) {
  register_pid(pid());
  if (control_) control_->add_cli_pid(pid());
}

void CliChild::send(const Json& message) {
  if (!process_.write(json::spaced_ascii(message) + '\n')) logger.error("stdin 写入失败: 进程 {} 的输入已关闭", pid());
}

void CliChild::send_user_message(const Json& content) {
  logger.info("发送用户消息: {}", content.is_array() ? fmt::format("{} blocks", content.size())
                                                     : std::to_string(text::length(json::display(content))));
  send({{"type", "user"},
        {"session_id", ""},
        {"message", {{"role", "user"}, {"content", content}}},
        {"parent_tool_use_id", nullptr}});
}

std::string CliChild::last_words(Duration patience) {
  process_.wait_for_output_end(patience);
  return text::repair_utf8(process_.error_output());
}

void CliChild::kill_process_tree() {
  killed_ = true;
  kill(Leftovers::spared);
}

void CliChild::kill(Leftovers leftovers) {
  if (is_alive()) logger.info("终止 CLI 进程树: pid={}", pid());
  leftovers == Leftovers::spared ? process_.kill_tree() : process_.kill_tree_and_leftovers();
}

// What the CLI has started belongs to the run: a server that it left running would hold the project's port, and a
// watcher would go on changing files that nobody looks after any more.
void CliChild::release() {
  std::call_once(released_, [this] {
    process_.close_input();
    kill(Leftovers::killed);
    if (!process_.wait(KILL_WAIT)) logger.warning("CLI 进程在终止后仍未退出: pid={}", pid());
    unregister_pid(pid());
    if (control_) control_->remove_cli_pid(pid());
    arguments_.reset();
  });
}

}  // namespace quorvin::agent
