#include "runtime/toolchain/dependencies.h"

#include <fmt/format.h>

namespace quorvin::runtime {
namespace {

constexpr const char* NODE_PAGE = "https://nodejs.org/";
constexpr const char* DOCKER_DESKTOP_PAGE = "https://www.docker.com/products/docker-desktop/";
constexpr const char* NPM_INSTALL_CLI = "npm install -g @anthropic-ai/claude-code";

InstallHint page(std::string label, std::string url) {
  return {.label = std::move(label), .url = std::move(url)};
}

/// What differs between systems.
struct SystemTable {
  DependencyDefinition package_manager;
  std::vector<InstallHint> git;
  std::vector<InstallHint> node;
  std::vector<InstallHint> claude_cli = {{"npm", NPM_INSTALL_CLI}};
  std::vector<InstallHint> docker;
};

SystemTable macos_table() {
  constexpr const char* INSTALL_HOMEBREW =
      R"sh(/bin/bash -c "$(curl -fsSL https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh)")sh";
  return {
      .package_manager = {{.id = "homebrew",
                           .name = "Homebrew",
                           .description = "macOS 包管理器，用于自动安装 Git 和 Node.js。",
                           .install = {{"官方安装脚本", INSTALL_HOMEBREW}},
                           .help_url = "https://brew.sh/"},
                          &Probes::homebrew},
      .git = {{"Homebrew", "brew install git"}, {"Xcode CLT", "xcode-select --install"}},
      .node = {{"Homebrew", "brew install node@22"}, page("官网", NODE_PAGE)},
      .claude_cli = {{"Homebrew", "brew install anthropics/claude/claude-code"}, {"npm", NPM_INSTALL_CLI}},
      .docker = {{"Homebrew", "brew install --cask docker"}, page("官网", DOCKER_DESKTOP_PAGE)},
  };
}

SystemTable windows_table() {
  return {
      .package_manager = {{.id = "winget",
                           .name = "winget (App Installer)",
                           .description = "Windows 包管理器，用于自动安装 Git 和 Node.js。",
                           .install = {page("Microsoft Store", "https://apps.microsoft.com/detail/9nblggh4nns1")},
                           .help_url = "https://learn.microsoft.com/windows/package-manager/winget/"},
                          &Probes::winget},
      .git = {{"winget", "winget install --id Git.Git -e"}, page("官网", "https://git-scm.com/download/win")},
      .node = {{"winget", "winget install --id OpenJS.NodeJS.LTS -e"}, page("官网", NODE_PAGE)},
      .docker = {{"winget", "winget install --id Docker.DockerDesktop -e"},
                 page("Docker Desktop", DOCKER_DESKTOP_PAGE)},
  };
}

std::vector<InstallHint> linux_git_hints(const std::optional<std::string>& manager) {
  const auto through = [](const std::string& name) -> InstallHint {
    return {name == "apt-get" ? "apt" : name, fmt::format("sudo {} install -y git", name)};
  };
  if (manager) return {through(*manager)};
  return {through("apt-get"), through("yum")};
}

std::vector<InstallHint> linux_node_hints(const std::optional<std::string>& manager) {
  if (!manager) return {page("官网", NODE_PAGE)};
  const char* add_source = manager == "apt-get" ? "curl -fsSL https://deb.nodesource.com/setup_22.x | sudo -E bash -"
                                                : "curl -fsSL https://rpm.nodesource.com/setup_22.x | sudo bash -";
  return {{"NodeSource", fmt::format("{} && sudo {} install -y nodejs", add_source, *manager)},
          page("官网", NODE_PAGE)};
}

SystemTable linux_table(const std::optional<std::string>& manager) {
  return {
      .package_manager = {{.id = "pkg_manager",
                           .name = "系统包管理器",
                           .description = "Linux 系统包管理器（apt/dnf/yum），用于自动安装 Git 和 Node.js。"},
                          &Probes::pkg_manager},
      .git = linux_git_hints(manager),
      .node = linux_node_hints(manager),
      .docker = {page("Docker", "https://docs.docker.com/engine/install/")},
  };
}

}  // namespace

std::vector<DependencyDefinition> dependency_definitions(os::Platform platform,
                                                         const std::optional<std::string>& package_manager) {
  const SystemTable system = platform == os::Platform::macos     ? macos_table()
                             : platform == os::Platform::windows ? windows_table()
                                                                 : linux_table(package_manager);
  return {
      system.package_manager,
      {{.id = "git",
        .name = "Git",
        .required = true,
        .description = "项目创建、代码操作和版本管理依赖 Git。",
        .install = system.git,
        .help_url = "https://git-scm.com/downloads"},
       &Probes::git},
      {{.id = "node",
        .name = "Node.js",
        .required = true,
        .description = "Claude CLI 和部分 Skills 运行需要 Node.js 22+。",
        .install = system.node,
        .help_url = NODE_PAGE},
       &Probes::node},
      {{.id = "claude_cli",
        .name = "Claude Code CLI",
        .required = true,
        .description = "Quorvin 通过 Claude CLI 执行 AI 代理任务。",
        .install = system.claude_cli,
        .help_url = "https://docs.anthropic.com/"},
       &Probes::claude_cli},
      {{.id = "writable_dirs",
        .name = "运行目录权限",
        .required = true,
        .description = "Quorvin 需要可写目录来保存日志、会话与缓存。"},
       &Probes::writable_dirs},
      {{.id = "docker",
        .name = "Docker Desktop / Docker Engine",
        .description = "运行部署、容器化和部分工程能力建议安装 Docker。",
        .install = system.docker,
        .help_url = DOCKER_DESKTOP_PAGE},
       &Probes::docker},
      {{.id = "playwright",
        .name = "Playwright",
        .required = true,
        .description = "E2E 测试与自动化浏览器能力依赖 Playwright。",
        .install = {{"npx", "npx playwright install"}},
        .help_url = "https://playwright.dev/docs/intro"},
       &Probes::playwright},
  };
}

}  // namespace quorvin::runtime
