#include "runtime/install/job_run.h"

#include "base/json_merge.h"
#include "base/text.h"
#include "core/locations.h"
#include "os/machine.h"
#include "runtime/toolchain/runtime_check.h"

namespace quorvin::runtime {
namespace {

constexpr const core::Logger& logger = install_logger;

// The exit codes of what has none of its own.
constexpr int INTERRUPTED = -1;
constexpr int BROKEN = 1;
constexpr int NOT_FOUND = 127;

void append_to_install_log(const JobSnapshot& job) {
  const Json line = {{"ts", time::utc_millis()},
                     {"job_id", job.job_id},
                     {"dep_id", job.dep_id},
                     {"label", job.label},
                     {"command", job.command},
                     {"status", to_string(job.status)},
                     {"exit_code", job.exit_code},
                     {"duration_ms", job.duration_ms()},
                     {"platform", os::this_machine().system}};
  try {
    os::append_to_file(core::data_dir() / "install-log.jsonl", json::spaced(line) + "\n");
  } catch (const std::system_error& error) {
    logger.debug("写入 install-log 失败: {}", error.what());
  }
}

}  // namespace

void JobRun::run_single(const InstallPlan& plan, const os::Command& command) const {
  announce({{"timeout_sec", plan.timeout.count()}});
  InstallOutcome outcome;
  try {
    outcome = run_command(plan, command);
  } catch (const std::exception& error) {
    logger.exception(error, "安装 job {} 异常退出", job_id());
    outcome = {BROKEN, error.what()};
  }
  if (task_.stopped() && !job_.is_cancelled_by_user()) {
    logger.info("安装 job {} 的任务被取消", job_id());
    outcome.exit_code = INTERRUPTED;
  }
  finish(outcome);
}

void JobRun::run_batch(const InstallPlans& phases) const {
  announce({{"is_batch", true},
            {"phases", field_of_each(phases, &InstallPlan::dep_id)},
            {"phase_labels", field_of_each(phases, &InstallPlan::label)},
            {"total_phases", phases.size()}});
  InstallOutcome outcome;
  try {
    for (std::size_t index = 0; index < phases.size() && outcome.exit_code == 0; ++index) {
      outcome = run_phase(phases, index);
    }
  } catch (const std::exception& error) {
    logger.exception(error, "批量安装 job {} 异常", job_id());
    outcome = {BROKEN, error.what()};
  }
  finish(outcome);
}

InstallOutcome JobRun::run_phase(const InstallPlans& phases, std::size_t index) const {
  const InstallPlan& plan = phases[index];
  const Json phase = {
      {"phase_index", index}, {"total_phases", phases.size()}, {"dep_id", plan.dep_id}, {"label", plan.label}};

  // An earlier phase may have brought this one's dependency along, or its program.
  const bool is_ready = get_runtime_check(task_.stop(), platform_).is_ok(plan.dep_id);
  if (task_.stopped()) return {INTERRUPTED};
  if (is_ready) {
    emit("batch_phase_skipped", json::merged(phase, {{"reason", "已就绪，跳过"}}));
    return {};
  }
  const auto command = install_command(plan, Toolbox(platform_, task_.stop()));
  if (!command) {
    emit_line(fmt::format("[错误] 未找到命令 {}，跳过 {}", plan.command_bin, plan.label));
    return {NOT_FOUND, "未找到 " + plan.command_bin};
  }

  emit("batch_phase_started", json::merged(phase, {{"command", plan.display_command()}}));
  const auto [exit_code, error] = run_command(plan, *command);
  if (task_.stopped()) return {INTERRUPTED};
  if (exit_code != 0) {
    emit("batch_phase_failed", json::merged(phase, {{"exit_code", exit_code}, {"error", error}}));
    return {exit_code, fmt::format("{} 安装失败（退出码 {}）", plan.label, exit_code)};
  }
  emit("batch_phase_completed", phase);
  return {};
}

InstallOutcome JobRun::run_command(const InstallPlan& plan, const os::Command& command) const {
  std::optional<os::Process> installer;
  try {
    installer.emplace(command);
  } catch (const std::system_error& error) {
    const bool not_found = error.code() == std::errc::no_such_file_or_directory;
    emit_line(fmt::format("[错误] {}：{}", not_found ? "未找到命令" : "启动失败", error.what()));
    return {not_found ? NOT_FOUND : BROKEN, error.what()};
  }
  emit_line("$ " + plan.display_command());
  return follow(*installer, plan.timeout);
}

InstallOutcome JobRun::follow(os::Process& installer, std::chrono::seconds timeout) const {
  const WaitLimit limit(task_.stop(), timeout);
  while (!limit.reached()) {
    const auto output = installer.read_line(limit);
    if (!output) break;
    // A progress bar redraws itself after a carriage return.
    for (const std::string& line : text::lines(text::repair_utf8(*output))) {
      if (!line.empty()) emit_line(line);
    }
  }
  if (!limit.reached()) {
    if (const auto exit_code = installer.wait(limit)) return {*exit_code};
  }

  installer.kill_tree();
  const int exit_code = *installer.wait();
  if (limit.stopped()) {
    logger.info("watchdog: 安装 job {} 被取消", job_id());
    return {exit_code};
  }
  logger.warning("watchdog: 安装 job {} 超时 ({}s)", job_id(), timeout.count());
  // The installer itself may have succeeded long ago, and left something behind that held its output open.
  return {exit_code == 0 ? INTERRUPTED : exit_code, fmt::format("安装超时（{}s）", timeout.count())};
}

void JobRun::finish(InstallOutcome outcome) const {
  const JobSnapshot job = job_.finish(std::move(outcome), task_.stopped());
  const Json subject = {{"job_id", job.job_id}, {"dep_id", job.dep_id}};
  const Json duration = job.duration_ms();
  if (job.status == agent::TaskState::cancelled) {
    emit("cancelled", json::merged(subject, {{"duration_ms", duration}}));
  } else if (job.status == agent::TaskState::completed) {
    emit("install_completed", json::merged(subject, {{"duration_ms", duration}, {"runtime_check", recheck()}}));
  } else {
    emit("install_failed",
         json::merged(subject, {{"exit_code", job.exit_code}, {"error", job.error}, {"duration_ms", duration}}));
  }
  append_to_install_log(job);
  task_.cleanup(job.status);
}

Json JobRun::recheck() const {
  try {
    const auto report = get_runtime_check(task_.stop(), platform_);
    if (!task_.stopped()) return report;
  } catch (const std::exception& error) {
    logger.debug("完成后重新检测运行环境失败: {}", error.what());
  }
  return nullptr;
}

void JobRun::announce(const Json& details) const {
  const JobSnapshot job = job_.snapshot();
  emit("install_started",
       json::merged({{"job_id", job.job_id}, {"dep_id", job.dep_id}, {"label", job.label}, {"command", job.command}},
                    details));
}

void JobRun::emit(std::string_view type, const Json& data) const {
  task_.send({{"type", type}, {"data", data}}, agent::Replay::yes);
}

void JobRun::emit_line(std::string_view line) const {
  emit("install_log", {{"line", line}});
}

std::optional<os::Command> install_command(const InstallPlan& plan, const Toolbox& tools) {
  const auto program = tools.find_binary(plan.command_bin);
  if (!program) return std::nullopt;
  os::Command command{.args = plan.command_args, .env = tools.runtime_env(), .merge_errors = true};
  command.args.insert(command.args.begin(), to_utf8(*program));
  // No questions and no colours, unless the user's own environment says otherwise.
  command.env->insert({{"CI", "1"}, {"NO_COLOR", "1"}, {"FORCE_COLOR", "0"}});
  return command;
}

}  // namespace quorvin::runtime
