#include <algorithm>

#include "pipeline/verification/checks/checks.h"
#include "pipeline/verification/plan_documents.h"

namespace quorvin::pipeline {
namespace {

constexpr std::array DEPENDENCY_FILES = {"package.json", "requirements.txt", "pom.xml", "build.gradle", "go.mod"};
constexpr std::size_t ERROR_TAIL_LENGTH = 500;

/// The project's command for "build", "lint" or "test". None, and the check is skipped, when it has no such command.
std::optional<os::Command> configured_command(Check& check, std::string_view step) {
  const std::string key = fmt::format("{}_command", step);
  const Json meta = read_strict_meta(check.project_dir);
  const Json& command = json::at(json::at(meta, "verification"), key);
  if (!json::is_set(command)) {
    check.skip("未配置 " + key);
    return std::nullopt;
  }
  // A text would need a shell, and a model wrote it.
  auto args = json::texts(json::as_array(command));
  if (args.size() != command.size()) throw std::runtime_error(fmt::format("{} 必须是字符串数组", key));
  return os::Command{.args = std::move(args), .cwd = check.project_dir};
}

void check_step(Check& check, std::string_view step) {
  const auto command = configured_command(check, step);
  if (!command) return;
  const auto outcome = check.run(*command, check.timing.command_limit);
  if (outcome.timed_out()) {
    check.fail("{} {}", step, timed_out_after(check.timing.command_limit));
  } else if (!outcome.ok()) {
    check.fail("{} 失败 (exit code {}):\nstderr: {}", step, outcome.exit_code,
               text::last(outcome.errors, ERROR_TAIL_LENGTH));
  }
}

}  // namespace

void check_dependency_files(Check& check) {
  if (std::ranges::none_of(DEPENDENCY_FILES,
                           [&](const char* name) { return files::exists(check.project_dir / name); })) {
    check.fail("未找到任何依赖文件（{}）。项目可能未正确初始化。", text::join(DEPENDENCY_FILES, ", "));
  }
}

void check_build_runnable(Check& check) {
  const auto command = configured_command(check, "build");
  if (!command) return;
  const auto outcome = check.run(*command, check.timing.first_build_limit);
  if (outcome.timed_out()) {
    check.fail("build 命令{}", timed_out_after(check.timing.first_build_limit));
  } else if (!outcome.ok()) {
    check.fail("build 命令执行失败 (exit code {}):\n命令: {}\nstderr: {}", outcome.exit_code,
               text::join(command->args, " "), text::last(outcome.errors, ERROR_TAIL_LENGTH));
  }
}

void check_build(Check& check) {
  check_step(check, "build");
}

void check_lint(Check& check) {
  check_step(check, "lint");
}

void check_test(Check& check) {
  check_step(check, "test");
}

}  // namespace quorvin::pipeline
