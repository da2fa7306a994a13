#include "runtime/install/install_service.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/text.h"
#include "runtime/install/job_run.h"
#include "runtime/toolchain/runtime_check.h"

namespace quorvin::runtime {
namespace {

constexpr const core::Logger& logger = install_logger;

constexpr const char* BATCH_DEP_ID = "auto-setup";
constexpr const char* SHUTTING_DOWN = "服务正在关闭";
constexpr std::size_t ID_DIGITS = 8;

}  // namespace

PrerequisiteMissingError::PrerequisiteMissingError(std::vector<std::string> ids)
    : runtime_error("Prerequisite missing: " + text::join(ids, ", ")), missing(std::move(ids)) {}

Json InstallService::list_plans(const std::stop_token& stop) const {
  const auto report = check(stop);
  Json entries = Json::array();
  for (const InstallPlan& plan : options_.plans) {
    const auto missing = report.missing_among(plan.prereq_dep_ids);
    entries.push_back({{"dep_id", plan.dep_id},
                       {"label", plan.label},
                       {"description", plan.description},
                       {"command", plan.display_command()},
                       {"timeout_sec", plan.timeout.count()},
                       {"prereq_dep_ids", plan.prereq_dep_ids},
                       {"prerequisites_ok", missing.empty()},
                       {"missing_prerequisites", missing}});
  }
  return entries;
}

JobSnapshot InstallService::start_install(const std::string& dep_id, const std::stop_token& stop) {
  const auto plan = get_plan(options_.plans, dep_id);
  if (!plan) throw UnknownInstallPlanError("未知依赖: " + dep_id);
  if (auto missing = check(stop).missing_among(plan->prereq_dep_ids); !missing.empty()) {
    throw PrerequisiteMissingError(std::move(missing));
  }
  const auto command = install_command(*plan, Toolbox(options_.platform, stop));

  const std::lock_guard lock(mutex_);
  if (is_installing(dep_id)) throw InstallAlreadyRunningError(plan->label + " 正在安装中");
  if (!command)
    throw InstallerNotFoundError(fmt::format("未找到可执行文件 {}，请先确认 Node.js 已就绪", plan->command_bin));
  JobSnapshot job{.job_id = fmt::format("install-{}-{}", dep_id, random_hex(ID_DIGITS)),
                  .dep_id = dep_id,
                  .label = plan->label,
                  .command = plan->display_command()};
  launch(job, [plan, command](const JobRun& run) { run.run_single(*plan, *command); });
  logger.info("启动安装 job: {} ({})", job.job_id, job.command);
  return job;
}

BatchSnapshot InstallService::start_batch_install(const std::stop_token& stop) {
  const InstallPlans phases = compute_auto_setup_phases(options_.plans, check(stop));
  const auto ids = field_of_each(phases, &InstallPlan::dep_id);
  const auto labels = field_of_each(phases, &InstallPlan::label);
  logger.info("auto-setup phases: {}", json::spaced(ids));
  if (phases.empty()) throw NothingToInstallError("所有可自动安装的依赖已就绪，无需安装");

  const std::lock_guard lock(mutex_);
  if (is_installing(BATCH_DEP_ID)) throw InstallAlreadyRunningError("已有批量安装任务在运行中");
  const JobSnapshot job{.job_id = "batch-setup-" + random_hex(ID_DIGITS),
                        .dep_id = BATCH_DEP_ID,
                        .label = "一键配置环境",
                        .command = text::join(labels, " → ")};
  launch(job, [phases](const JobRun& run) { run.run_batch(phases); });
  logger.info("启动批量安装 job: {}, phases={}", job.job_id, json::spaced(ids));
  return {job, ids, labels};
}

std::optional<JobSnapshot> InstallService::get_job(const std::string& job_id) const {
  const auto job = find_job(job_id);
  return job ? std::optional(job->snapshot()) : std::nullopt;
}

bool InstallService::cancel_install(const std::string& job_id) {
  const auto job = find_job(job_id);
  if (!job || !job->note_cancel()) return false;
  tasks_.request_stop(task_key(job_id));
  return true;
}

RuntimeCheckReport InstallService::check(const std::stop_token& stop) const {
  auto report = get_runtime_check(stop, options_.platform);
  if (stop.stop_requested()) throw std::runtime_error(SHUTTING_DOWN);
  return report;
}

std::shared_ptr<InstallJob> InstallService::find_job(const std::string& job_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = jobs_.find(job_id);
  return found == jobs_.end() ? nullptr : found->second;
}

bool InstallService::is_installing(std::string_view dep_id) const {
  return std::ranges::any_of(jobs_, [&](const auto& entry) {
    const JobSnapshot job = entry.second->snapshot();
    return job.dep_id == dep_id && job.is_running();
  });
}

void InstallService::launch(const JobSnapshot& snapshot, std::function<void(const JobRun&)> work) {
  const auto job = std::make_shared<InstallJob>(snapshot);
  const bool started = tasks_.run_background_task(task_key(snapshot.job_id),
                                                  [job, work = std::move(work), platform = options_.platform](
                                                      const agent::Task& task) { work(JobRun(*job, task, platform)); },
                                                  {.runner_mode = "install", .trace_start = false});
  if (!started) throw std::runtime_error(SHUTTING_DOWN);
  jobs_.emplace(snapshot.job_id, job);
}

}  // namespace quorvin::runtime
