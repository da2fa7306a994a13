#include "runtime/install/install_service.h"
#include "support/agent_world.h"
#include "support/client.h"

namespace quorvin::runtime {
namespace {

using os::Platform;
using test::sandbox;

/// A stand-in's script begins with this to wait for its job's socket.
const std::string ONCE_WATCHED = "until [ -e watched ]; do sleep 0.01; done; ";

class InstallJobs : public testing::Test {
 protected:
  InstallJobs() { sandbox().stand_in("node", "echo v99.0.0"); }

  /// All of a job's events.
  std::vector<Json> watch(
      const JobSnapshot& job, const std::function<void()>& meanwhile = [] {}) {
    const auto key = InstallService::task_key(job.job_id);
    const auto socket = std::make_shared<http::WebSocket>();
    tasks.attach_websocket(key, socket, agent::Replay::yes);
    test::write_file("watched", "");
    meanwhile();
    EXPECT_TRUE(tasks.wait_until_ended(key, test::PATIENCE));
    fs::remove("watched");
    std::vector<Json> events;
    while (const auto frame = socket->take_outgoing()) events.push_back(json::parse(*frame));
    return events;
  }

  test::AgentWorld world;
  agent::CLITaskManager tasks{world.usage};
};

TEST_F(InstallJobs, WhatTheInstallerLeftBehindOutlivesNeitherCancelNorTimeOut) {
  sandbox().stand_in("npm", "sleep 600 & echo $! >leftover");
  InstallService installs(tasks);
  JobSnapshot job = installs.start_install("claude_cli", {});
  const int leftover = test::await_pid_in("leftover");
  EXPECT_EQ(watch(job, [&] { EXPECT_TRUE(installs.cancel_install(job.job_id)); }).back()["type"], "cancelled");
  EXPECT_TRUE(test::ends(leftover));
  EXPECT_FALSE(installs.cancel_install(job.job_id));

  InstallOptions options;
  for (InstallPlan& plan : options.plans) plan.timeout = 1s;
  InstallService impatient(tasks, options);
  job = impatient.start_install("claude_cli", {});
  watch(job);
  job = *impatient.get_job(job.job_id);
  EXPECT_EQ(job.status, agent::TaskState::failed);
  EXPECT_EQ(job.error, "安装超时（1s）");
}

TEST_F(InstallJobs, AnInstallerThatCannotStartFailsItsJob) {
  test::write_file(sandbox().root() / "bin/npm", "#!/no/such/shell\n");
  fs::permissions(sandbox().root() / "bin/npm", fs::perms::owner_all);
  InstallService installs(tasks);
  const JobSnapshot job = installs.start_install("claude_cli", {});
  watch(job);
  EXPECT_EQ(installs.get_job(job.job_id)->exit_code, 127);
}

TEST_F(InstallJobs, RefusalsComeBeforeAnythingRuns) {
  sandbox().stand_in("node", "echo v20.0.0");
  fs::remove(sandbox().root() / "bin/winget");
  InstallService on_windows(tasks, {.platform = Platform::windows});
  EXPECT_THROW(on_windows.start_install("winget", {}), UnknownInstallPlanError);
  EXPECT_THROW(on_windows.start_install("git", {}), InstallerNotFoundError);
  EXPECT_THAT([&] { on_windows.start_install("playwright", {}); },
              testing::ThrowsMessage<PrerequisiteMissingError>("Prerequisite missing: node"));
  EXPECT_EQ(InstallService(tasks, {.platform = Platform::macos}).list_plans({})[2],
            R"({"dep_id": "docker", "label": "Docker Desktop", "description": "通过 Homebrew Cask 安装 Docker Desktop",
                "command": "brew install --cask docker", "timeout_sec": 600, "prereq_dep_ids": ["homebrew"],
                "prerequisites_ok": false, "missing_prerequisites": ["homebrew"]})"_j);

  const JobSnapshot batch = on_windows.start_batch_install({}).job;
  watch(batch);
  EXPECT_EQ(on_windows.get_job(batch.job_id)->exit_code, 127);
  EXPECT_EQ(on_windows.get_job(batch.job_id)->error, "未找到 winget");
  EXPECT_THAT(sandbox().calls("npm"), IsEmpty());
}

TEST_F(InstallJobs, TheSetupPutsPrerequisitesFirstSkipsWhatCameAlongAndStopsAtAFailure) {
  sandbox().stand_in("winget", "[ $1 = install ] || exit 0; " + ONCE_WATCHED + "touch installed");
  sandbox().stand_in("node", "[ -e installed ] && echo v22.0.0");
  sandbox().stand_in("npx", "[ -e installed ]");
  sandbox().stand_in("npm", "exit 3");
  InstallOptions options{.platform = Platform::windows};
  std::ranges::reverse(options.plans);
  InstallService installs(tasks, options);

  const BatchSnapshot batch = installs.start_batch_install({});
  EXPECT_THAT(batch.phases, ElementsAre("node", "playwright", "claude_cli", "docker"));
  EXPECT_THROW(installs.start_batch_install({}), InstallAlreadyRunningError);
  const auto events = watch(batch.job);
  ASSERT_THAT(test::types_of(events), ElementsAre("install_started", "batch_phase_started", "install_log",
                                                  "batch_phase_completed", "batch_phase_skipped", "batch_phase_started",
                                                  "install_log", "batch_phase_failed", "install_failed"));
  EXPECT_EQ(events[2]["data"]["line"],
            "$ winget install --id OpenJS.NodeJS.LTS -e --accept-package-agreements --accept-source-agreements");
  EXPECT_EQ(events[7]["data"], R"({"phase_index": 2, "total_phases": 4, "dep_id": "claude_cli",
                                   "label": "Claude Code CLI", "exit_code": 3, "error": ""})"_j);
  EXPECT_EQ(events[8]["data"]["error"], "Claude Code CLI 安装失败（退出码 3）");
}

TEST_F(InstallJobs, ACancelledSetupRunsNoFurtherPhase) {
  sandbox().stand_in("brew", "[ $1 = install ] || exit 0; echo $$ >brewing; sleep 600");
  InstallService installs(tasks, {.platform = Platform::macos});
  const JobSnapshot job = installs.start_batch_install({}).job;
  test::await_pid_in("brewing");
  EXPECT_THAT(test::types_of(watch(job, [&] { installs.cancel_install(job.job_id); })),
              ElementsAre("install_started", "batch_phase_started", "install_log", "cancelled"));
  EXPECT_EQ(installs.get_job(job.job_id)->exit_code, -1);
}

}  // namespace
}  // namespace quorvin::runtime
