#include "os/process_tree_posix.h"

#include <signal.h>
#include <unistd.h>
#ifdef __APPLE__
#include <libproc.h>
#include <sys/proc.h>
#endif

#include <array>
#include <charconv>
#include <cstdio>
#include <set>

#include "os/native_posix.h"
#include "os/process.h"

namespace quorvin::os {
namespace {

struct ProcessInfo {
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  bool exited = false;
};

#ifdef __APPLE__

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids(2 * std::max(0, proc_listallpids(nullptr, 0)));
  pids.resize(std::max(0, proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)))));
  return pids;
}

std::optional<ProcessInfo> inspect(pid_t pid) {
  proc_bsdshortinfo info{};
  if (proc_pidinfo(pid, PROC_PIDT_SHORTBSDINFO, 0, &info, sizeof info) != sizeof info) return std::nullopt;
  return ProcessInfo{static_cast<pid_t>(info.pbsi_ppid), static_cast<pid_t>(info.pbsi_pgid), getsid(pid),
                     info.pbsi_status == SZOMB};
}

#else

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  std::error_code error;
  for (fs::directory_iterator entry("/proc", error), end; entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec == std::errc()) pids.push_back(pid);
  }
  return pids;
}

std::optional<ProcessInfo> inspect(pid_t pid) {
  const Descriptor file(open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  std::array<char, 512> line{};
  if (!file || read(file.get(), line.data(), line.size() - 1) <= 0) return std::nullopt;

  // "pid (name) state parent group session ...", where the name may hold anything.
  const auto name_end = std::string_view(line.data()).rfind(')');
  ProcessInfo info;
  char state = 0;
  if (name_end == std::string_view::npos ||
      std::sscanf(&line[name_end], ") %c %d %d %d", &state, &info.parent, &info.group, &info.session) != 4) {
    return std::nullopt;
  }
  info.exited = state == 'Z' || state == 'X';
  return info;
}

#endif

/// Stops, and adds to the tree, each process that one of its members has started or leads. False when there is none.
bool freeze_newcomers(std::set<pid_t>& tree) {
  const auto known = tree.size();
  for (const pid_t pid : all_pids()) {
    const auto info = tree.contains(pid) ? std::nullopt : inspect(pid);
    if (info && (tree.contains(info->parent) || tree.contains(info->group) || tree.contains(info->session))) {
      kill(pid, SIGSTOP);
      tree.insert(pid);
    }
  }
  return tree.size() > known;
}

}  // namespace

// Everything is stopped before anything is killed: a stopped process can't fork, and its children can't be orphaned
// and so lost from sight.
void kill_process_tree(pid_t leader) {
  killpg(leader, SIGSTOP);
  std::set tree{leader};
  while (freeze_newcomers(tree)) {
  }
  killpg(leader, SIGKILL);
  for (const pid_t pid : tree) kill(pid, SIGKILL);
}

bool is_process_running(int pid) {
  if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) return false;
  const auto info = inspect(pid);
  return info ? !info->exited : kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace quorvin::os
