#include "os/process_tree_posix.h"

#include <signal.h>
#include <unistd.h>
#ifdef __APPLE__
#include <libproc.h>
#include <sys/proc.h>
#else
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>

#include "os/child.h"
#include "os/native_posix.h"
#include "os/process.h"

namespace quorvin::os {
namespace {

/// Holds the marks of the trees that a process belongs to, the innermost last, each followed by a blank.
constexpr std::string_view TREES_VARIABLE = "QUORVIN_PROCESS_TREES";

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

// Not looked up: what has left a tree's sessions after its parent has gone is not found here.
std::vector<std::string> marks_of(pid_t) {
  return {};
}

std::string name_of(pid_t pid) {
  std::array<char, 256> name{};
  proc_name(pid, name.data(), name.size());
  return name.data();
}

Descriptor open_handle(pid_t) {
  errno = ENOSYS;
  return {};
}

bool signal(const Descriptor&, pid_t pid, int number) {
  return kill(pid, number) == 0;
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

/// The marks in the environment that the process started with, which the system shows for our own user's processes
/// only.
std::vector<std::string> marks_of(pid_t pid) {
  const Descriptor file(open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return {};
  std::string variables(1, '\0');
  std::array<char, 16 << 10> chunk;
  while (true) {
    const auto count = uninterrupted([&] { return read(file.get(), chunk.data(), chunk.size()); });
    if (count <= 0) break;
    variables.append(chunk.data(), count);
  }
  const auto start = variables.find('\0' + std::string(TREES_VARIABLE) + '=');
  if (start == std::string::npos) return {};
  const auto value_start = start + TREES_VARIABLE.size() + 2;
  std::vector<std::string> marks;
  std::string mark;
  for (auto at = value_start; at < variables.size() && variables[at] != '\0'; ++at) {
    if (variables[at] != ' ') {
      mark += variables[at];
    } else if (!mark.empty()) {
      marks.push_back(std::exchange(mark, {}));
    }
  }
  if (!mark.empty()) marks.push_back(mark);
  return marks;
}

std::string name_of(pid_t pid) {
  const Descriptor file(open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
  std::array<char, 64> name{};
  if (!file || read(file.get(), name.data(), name.size() - 1) <= 0) return "";
  std::string_view text(name.data());
  if (text.ends_with('\n')) text.remove_suffix(1);
  return std::string(text);
}

/// Names the process for as long as it is open, also once another process has taken over its number. None, with errno
/// set, when it can't be opened.
Descriptor open_handle(pid_t pid) {
  return Descriptor(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

bool signal(const Descriptor& handle, pid_t pid, int number) {
  if (!handle) return kill(pid, number) == 0;
  return syscall(SYS_pidfd_send_signal, handle.get(), number, nullptr, 0) == 0;
}

#endif

bool has_stem(std::string_view mark, const std::vector<std::string>& stems) {
  return std::ranges::any_of(stems, [&](std::string_view stem) {
    return mark.starts_with(stem) && (mark.size() == stem.size() || mark[stem.size()] == '-');
  });
}

/// What is learnt of a process is kept only where it would not let a newcomer with the same number in.
struct Tree {
  const MarkedTrees& search;
  std::map<pid_t, Descriptor> members;  ///< With a handle for each that may have left for another's number.
  std::set<pid_t> unmarked;
  std::set<pid_t> spared;

  bool is_marked(pid_t pid) {
    if (unmarked.contains(pid)) return false;
    if (std::ranges::any_of(marks_of(pid), [&](auto& mark) { return has_stem(mark, search.stems); })) return true;
    unmarked.insert(pid);
    return false;
  }

  bool is_spared(pid_t pid) {
    if (spared.contains(pid) || search.spared_pids.contains(pid)) return true;
    if (search.spared_stems.empty() ||
        std::ranges::none_of(marks_of(pid), [&](auto& mark) { return has_stem(mark, search.spared_stems); })) {
      return false;
    }
    spared.insert(pid);
    return true;
  }

  bool takes_in(pid_t pid) {
    const auto info = inspect(pid);
    return info &&
           (members.contains(info->parent) || members.contains(info->group) || members.contains(info->session) ||
            is_marked(pid)) &&
           !is_spared(pid);
  }
};

/// Stops, and adds to the tree, each process that one of its members has started or leads, or that carries its mark.
/// False when there is none.
bool freeze_newcomers(Tree& tree) {
  const auto known = tree.members.size();
  for (const pid_t pid : all_pids()) {
    if (tree.members.contains(pid) || !tree.takes_in(pid)) continue;
    // What is seen once the handle is open is of the process that the handle names, or of one that has taken over
    // its number after it has gone: the signal then fails, and the newcomer is looked at again.
    Descriptor handle = open_handle(pid);
    if (!handle && !may_signal_by_number(errno)) continue;
    if (handle && !tree.takes_in(pid)) continue;
    if (!signal(handle, pid, SIGSTOP) && handle && errno == ESRCH) continue;
    tree.members.emplace(pid, std::move(handle));
  }
  return tree.members.size() > known;
}

void kill_members(const Tree& tree) {
  for (const auto& [pid, handle] : tree.members) signal(handle, pid, SIGKILL);
}

}  // namespace

std::string mark_new_tree(Environment& environment) {
  static std::atomic<std::uint64_t> serial;
  std::string mark = own_tree_stem() + '-' + std::to_string(++serial);
  environment[std::string(TREES_VARIABLE)] = get_env(std::string(TREES_VARIABLE)).value_or("") + mark + ' ';
  return mark;
}

void unmark(Environment& environment) {
  environment.erase(std::string(TREES_VARIABLE));
}

// Everything is stopped before anything is killed: a stopped process can't fork, and its children can't be orphaned
// and so lost from sight. What was orphaned before is found by its mark.
void kill_process_tree(pid_t leader, std::string_view mark) {
  killpg(leader, SIGSTOP);
  const MarkedTrees search{.stems = {std::string(mark)}};
  Tree tree{.search = search};
  tree.members.emplace(leader, Descriptor());  // Unreaped, so its number is still its own.
  while (freeze_newcomers(tree)) {
  }
  killpg(leader, SIGKILL);
  kill_members(tree);
}

// No group is signalled by its number here: its leader may be gone, and the number another's.
std::vector<EndedProcess> kill_marked_trees(const MarkedTrees& trees) {
  if (trees.stems.empty()) return {};
  Tree tree{.search = trees};
  while (freeze_newcomers(tree)) {
  }
  std::vector<EndedProcess> ended;
  for (const auto& [pid, handle] : tree.members) ended.push_back({pid, name_of(pid)});
  kill_members(tree);
  return ended;
}

bool may_signal_by_number(int open_error) {
  return open_error == ENOSYS;
}

bool is_process_running(int pid) {
  if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) return false;
  const auto info = inspect(pid);
  return info ? !info->exited : kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace quorvin::os
