// Does what its arguments say, one after the other, for the tests of child processes on every system:
//   cwd, env=NAME, pid  print the working folder, a variable or the process id, each on a line of its own
//   pid-to=FILE         writes the process id to the file
//   await=FILE          waits until the file exists, for two minutes at most: longer than a test waits for it to end
//   input               copies standard input to standard output
//   error=TEXT          writes the text to standard error; error-bytes=N writes N bytes there
//   lines               prints lines until nobody reads them
//   sleep               sleeps for ten minutes
//   exit=N              ends with that status
//   spawn ACTION...     has a child of its own do the rest, passes its output on and ends with its status
//   tied ACTION...      the same with a child that ends with it
//   detach ACTION...    has a detached program do the rest, and sleeps
//   args ARGUMENT...    prints the rest, each on a line of its own
//   kill-tree ACTION... has a child of its own do the rest, passes its first line on, kills its tree, and says "killed"
//   sweep=FOLDER        leaves a note of its own in the folder, and kills what the owners of the others left running
//                       once they had gone: each on a line, the name of its owner's note and its id
//   no-handles=ERRNO    from here on, a handle to a process can't be opened, for that reason (on Linux only)

#include <cstdio>
#include <iostream>
#include <thread>
#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#endif

#include "os/command_line.h"
#include "os/file.h"
#include "os/launch.h"
#include "os/process.h"

namespace quorvin {
namespace {

void print_line(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

void copy_input() {
  std::array<char, 64 << 10> buffer;
  while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), stdin)) {
    std::fwrite(buffer.data(), 1, count, stdout);
  }
  std::fflush(stdout);
}

int spawn(std::vector<std::string> actions, bool tied) {
  actions.insert(actions.begin(), to_utf8(os::executable_path()));
  os::Process child({.args = std::move(actions), .ends_with_starter = tied});
  while (const auto line = child.read_line()) print_line(*line);
  return child.wait().value_or(1);
}

int kill_tree(std::vector<std::string> actions) {
  actions.insert(actions.begin(), to_utf8(os::executable_path()));
  os::Process child({.args = std::move(actions)});
  print_line(child.read_line().value_or(""));
  child.kill_tree();
  child.wait();
  print_line("killed");
  return 0;
}

/// As on a system without such handles, or one that has run out of descriptors.
bool refuse_process_handles(int error) {
#ifdef __linux__
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{.len = std::size(filter), .filter = filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return error < 0;
#endif
}

void detach(std::vector<std::string> actions) {
  actions.insert(actions.begin(), to_utf8(os::executable_path()));
  os::launch_detached({.args = std::move(actions)});
  std::this_thread::sleep_for(std::chrono::minutes(10));
}

int perform(const std::vector<std::string>& args) {
  for (auto action = args.begin() + 1; action != args.end(); ++action) {
    const auto equals = action->find('=');
    const std::string verb = action->substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : action->substr(equals + 1);
    if (verb == "cwd") {
      print_line(to_utf8(fs::current_path()));
    } else if (verb == "env") {
      print_line(os::get_env(value).value_or(""));
    } else if (verb == "pid") {
      print_line(std::to_string(os::own_pid()));
    } else if (verb == "pid-to") {
      os::replace_file(to_path(value), std::to_string(os::own_pid()));
    } else if (verb == "await") {
      for (const WaitLimit limit(2min); !fs::exists(to_path(value)) && !limit.expired();) sleep_for(5ms, {});
    } else if (verb == "input") {
      copy_input();
    } else if (verb == "error") {
      std::cerr << value << std::flush;
    } else if (verb == "error-bytes") {
      std::cerr << std::string(std::stoul(value), 'e') << std::flush;
    } else if (verb == "lines") {
      while (std::cout) print_line("y");
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::minutes(10));
    } else if (verb == "exit") {
      return std::stoi(value);
    } else if (verb == "spawn" || verb == "tied") {
      return spawn({action + 1, args.end()}, verb == "tied");
    } else if (verb == "detach") {
      detach({action + 1, args.end()});
      return 0;
    } else if (verb == "kill-tree") {
      return kill_tree({action + 1, args.end()});
    } else if (verb == "sweep") {
      for (const auto& left : os::OwnerNote(to_path(value)).kill_what_the_gone_left()) {
        for (const auto& process : left.processes) print_line(left.owner + ' ' + std::to_string(process.pid));
      }
    } else if (verb == "no-handles") {
      if (!refuse_process_handles(std::stoi(value))) return 3;
    } else if (verb == "args") {
      std::for_each(action + 1, args.end(), print_line);
      return 0;
    } else {
      std::cerr << "no such action: " << *action << '\n';
      return 2;
    }
  }
  return 0;
}

}  // namespace
}  // namespace quorvin

int main(int argc, char** argv) {
  quorvin::os::prepare_standard_streams();
  return quorvin::perform(quorvin::os::program_arguments(argc, argv));
}
