#include "runtime/install/plans.h"

#include <algorithm>

#include "base/text.h"
#include "os/wait.h"

namespace quorvin::runtime {
namespace {

InstallPlans homebrew_plans() {
  return {
      {"git", "Git", "brew", {"install", "git"}, {"homebrew"}, 300s, "通过 Homebrew 安装 Git"},
      {"node", "Node.js", "brew", {"install", "node@22"}, {"homebrew"}, 300s, "通过 Homebrew 安装 Node.js 22"},
      {.dep_id = "docker",
       .label = "Docker Desktop",
       .command_bin = "brew",
       .command_args = {"install", "--cask", "docker"},
       .prereq_dep_ids = {"homebrew"},
       .timeout = 600s,
       .description = "通过 Homebrew Cask 安装 Docker Desktop"},
  };
}

InstallPlans winget_plans() {
  const auto install = [](const char* package) -> std::vector<std::string> {
    return {"install", "--id", package, "-e", "--accept-package-agreements", "--accept-source-agreements"};
  };
  return {
      {"git", "Git", "winget", install("Git.Git"), {}, 300s, "通过 winget 安装 Git"},
      {"node", "Node.js", "winget", install("OpenJS.NodeJS.LTS"), {}, 300s, "通过 winget 安装 Node.js"},
      {"docker",
       "Docker Desktop",
       "winget",
       install("Docker.DockerDesktop"),
       {},
       600s,
       "通过 winget 安装 Docker Desktop"},
  };
}

void add_phase(const InstallPlan& plan, const InstallPlans& plans, const RuntimeCheckReport& report,
               InstallPlans& phases) {
  if (report.is_ok(plan.dep_id) || get_plan(phases, plan.dep_id)) return;
  for (const std::string& id : plan.prereq_dep_ids) {
    if (const auto prerequisite = get_plan(plans, id)) add_phase(*prerequisite, plans, report, phases);
  }
  phases.push_back(plan);
}

}  // namespace

std::string InstallPlan::display_command() const {
  return command_bin + " " + text::join(command_args, " ");
}

InstallPlans install_plans(os::Platform platform) {
  InstallPlans plans;  // Linux's package managers want a password, so there the user gets hints only.
  if (platform == os::Platform::macos) plans = homebrew_plans();
  if (platform == os::Platform::windows) plans = winget_plans();
  plans.push_back({.dep_id = "claude_cli",
                   .label = "Claude Code CLI",
                   .command_bin = "npm",
                   .command_args = {"install", "-g", "@anthropic-ai/claude-code"},
                   .prereq_dep_ids = {"node"},
                   .timeout = 300s,
                   .description = "通过 npm 全局安装 Claude Code CLI"});
  plans.push_back({.dep_id = "playwright",
                   .label = "Playwright Chromium",
                   .command_bin = "npx",
                   .command_args = {"--yes", "playwright", "install", "chromium"},
                   .prereq_dep_ids = {"node"},
                   .timeout = 600s,
                   .description = "通过 npx 下载 Playwright Chromium 浏览器"});
  return plans;
}

std::optional<InstallPlan> get_plan(const InstallPlans& plans, std::string_view dep_id) {
  const auto found = std::ranges::find(plans, dep_id, &InstallPlan::dep_id);
  return found == plans.end() ? std::nullopt : std::optional(*found);
}

InstallPlans compute_auto_setup_phases(const InstallPlans& plans, const RuntimeCheckReport& report) {
  InstallPlans phases;
  for (const InstallPlan& plan : plans) add_phase(plan, plans, report, phases);
  return phases;
}

std::vector<std::string> field_of_each(const InstallPlans& plans, std::string InstallPlan::*field) {
  std::vector<std::string> values;
  for (const InstallPlan& plan : plans) values.push_back(plan.*field);
  return values;
}

}  // namespace quorvin::runtime
