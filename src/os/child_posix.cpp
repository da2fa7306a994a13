#include "os/child.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <climits>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "os/native_posix.h"
#include "os/process_tree_posix.h"

namespace quorvin::os {
namespace {

/// Has every descriptor from `first` on closed by the exec. Safe after a fork.
void close_at_exec_from(int first, long limit) {
#ifdef __linux__
  if (close_range(first, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  for (int number = first; number < limit; ++number) fcntl(number, F_SETFD, FD_CLOEXEC);
}

/// What is to be done between the fork and the exec.
class SpawnPlan {
 public:
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  ~SpawnPlan() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }

  void connect(int stream, int descriptor) {
    posix_spawn_file_actions_adddup2(&actions_, descriptor, stream);
    steps_.push_back({.stream = stream, .descriptor = descriptor});
  }
  void open(int stream, const Path& file, int flags) {
    posix_spawn_file_actions_addopen(&actions_, stream, file.c_str(), flags, 0666);
    steps_.push_back({.stream = stream, .path = file, .flags = flags});
  }
  void enter(const Path& folder) {
    posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
    steps_.push_back({.path = folder});
  }

  /// `this_thread`: us, and the child is sent SIGTERM once the calling thread has ended.
  enum class Parent { us, system, this_thread };

  /// Returns the id of a child of ours.
  pid_t spawn(const Path& program, std::vector<std::string> args, const Environment& environment, Parent parent) {
    isolate();
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment) variables.push_back(std::string(name).append("=").append(value));
    const auto argv = pointers(args), envp = pointers(variables);
    pid_t pid = 0;
    const auto call = [&] {
      return posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(), envp.data());
    };
    int error = 0;
    switch (parent) {
      case Parent::us:
        error = call();
        break;
      case Parent::system:
        error = in_short_lived_fork(call);
        break;
      case Parent::this_thread:
        error = fork_tied(program, argv.data(), envp.data(), pid);
        break;
    }
    if (error != 0) throw std::system_error(error, std::generic_category(), program.native());
    return pid;
  }

 private:
  /// A step of the plan for the hand-made spawn: a descriptor or file put in place of a stream, or a folder entered.
  struct Step {
    int stream = -1;
    int descriptor = -1;
    Path path;
    int flags = 0;
  };

  /// What `call` starts is orphaned at once, so the system reaps it. It returns an errno, and must not allocate.
  static int in_short_lived_fork(auto call) {
    const pid_t pid = fork();
    if (pid == 0) _exit(call());
    int status = 0;
    if (pid == -1 || uninterrupted([&] { return waitpid(pid, &status, 0); }) == -1) return errno;
    return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
  }

  /// posix_spawn() can't set the parent-death signal, so this spawns by hand, as it would: the child allocates nothing,
  /// and tells why it could not run the program through a pipe that the exec closes. Returns an errno.
  int fork_tied(const Path& program, char* const* argv, char* const* envp, pid_t& pid) const {
    Pipe report = Pipe::open();
    const pid_t parent = getpid();
    const long descriptor_limit = sysconf(_SC_OPEN_MAX);
    // No handler of ours may run in the child, where it would act on our behalf.
    sigset_t all, ours;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &ours);
#ifdef __linux__
    pid = _Fork();  // Unlike fork(), it runs none of the handlers that libraries may have set up for a fork.
#else
    pid = fork();
#endif
    if (pid == 0) {
      int error = prepare_child(parent, descriptor_limit);
      if (error == 0) {
        execve(program.c_str(), argv, envp);
        error = errno;
      }
      [[maybe_unused]] const auto written = ::write(report.write_end.get(), &error, sizeof error);
      _exit(127);
    }
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &ours, nullptr);
    if (pid == -1) return fork_error;
    report.write_end = Descriptor();
    int error = 0;
    if (uninterrupted([&] { return ::read(report.read_end.get(), &error, sizeof error); }) <= 0) return 0;
    uninterrupted([&] { return waitpid(pid, nullptr, 0); });
    return error;
  }

  /// In the child, before the exec: only calls that are safe after a fork. Returns an errno.
  int prepare_child([[maybe_unused]] pid_t parent, long descriptor_limit) const {
#ifdef __linux__
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return errno;
    if (getppid() != parent) return ESRCH;  // We are gone already, and the signal would never come.
#endif
    if (setsid() == -1) return errno;
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) sigaction(number, &default_action, nullptr);
    for (const Step& step : steps_) {
      if (step.stream == -1) {
        if (chdir(step.path.c_str()) != 0) return errno;
        continue;
      }
      const int source = step.descriptor != -1 ? step.descriptor : ::open(step.path.c_str(), step.flags, 0666);
      if (source == -1) return errno;
      if (source == step.stream) {
        fcntl(source, F_SETFD, 0);
      } else if (dup2(source, step.stream) == -1) {
        return errno;
      }
      if (step.descriptor == -1 && source != step.stream) close(source);
    }
    close_at_exec_from(STDERR_FILENO + 1, descriptor_limit);
    sigset_t none;
    sigemptyset(&none);
    return pthread_sigmask(SIG_SETMASK, &none, nullptr);
  }

  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  }

  // Descriptors are closed wholesale: a library on another thread may just have opened one without O_CLOEXEC.
  void isolate() {
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef __APPLE__
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif
    posix_spawnattr_setflags(&attributes_, flags);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes_, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes_, &signals);
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  std::vector<Step> steps_;
};

/// A write to a pipe without a reader then fails, and the signal is dropped when the thread ends.
void block_sigpipe_on_this_thread() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

class PosixChild final : public Child {
 public:
  PosixChild(const Path& program, const Command& command, const Environment& environment) {
    SpawnPlan plan;
    Pipe input, output, errors;
    if (command.piped_input) {
      input = Pipe::open();
      fcntl(input.write_end.get(), F_SETFL, O_NONBLOCK);
      plan.connect(STDIN_FILENO, input.read_end.get());
    } else {
      plan.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    }
    if (command.output_file.empty()) {
      output = Pipe::open();
      plan.connect(STDOUT_FILENO, output.write_end.get());
    } else {
      plan.open(STDOUT_FILENO, command.output_file, O_WRONLY | O_CREAT | O_APPEND);
    }
    if (command.merge_errors || !command.output_file.empty()) {
      plan.connect(STDERR_FILENO, STDOUT_FILENO);
    } else {
      errors = Pipe::open();
      plan.connect(STDERR_FILENO, errors.write_end.get());
    }
    if (!command.cwd.empty()) plan.enter(command.cwd);

    Environment marked = environment;
    mark_ = mark_new_tree(marked);
    pid_ = plan.spawn(program, command.args, marked,
                      command.ends_with_starter && PLATFORM == Platform::linux ? SpawnPlan::Parent::this_thread
                                                                               : SpawnPlan::Parent::us);
    input_ = std::move(input.write_end);
    outputs_ = {std::move(output.read_end), std::move(errors.read_end)};
  }

  int pid() const override { return pid_; }

  bool write(std::string_view bytes) override {
    block_sigpipe_on_this_thread();
    while (!bytes.empty()) {
      if (!await(input_, POLLOUT)) return false;
      const auto count = ::write(input_.get(), bytes.data(), bytes.size());
      if (count >= 0) {
        bytes.remove_prefix(count);
      } else if (errno != EAGAIN && errno != EINTR) {
        return false;
      }
    }
    return true;
  }

  void close_input() override { input_ = Descriptor(); }

  std::size_t read(int stream, std::span<char> buffer) override {
    const Descriptor& source = outputs_[stream];
    if (!source || !await(source, POLLIN)) return 0;
    return std::max<ssize_t>(0, uninterrupted([&] { return ::read(source.get(), buffer.data(), buffer.size()); }));
  }

  void abandon_pipes() override {
    // Closing this end would not do: a child that another thread is just spawning holds a copy for a moment.
    if (!std::exchange(abandoned_, true)) uninterrupted([&] { return ::write(wake_.write_end.get(), "", 1); });
  }

  int wait_for_exit() override {
    siginfo_t exit{};
    if (uninterrupted([&] { return waitid(P_PID, pid_, &exit, WEXITED | WNOWAIT); }) != 0) return -1;
    return exit.si_code == CLD_EXITED ? exit.si_status : -exit.si_status;
  }

  void reap() override {
    uninterrupted([&] { return waitpid(pid_, nullptr, 0); });
  }

  void kill_tree() override { kill_process_tree(pid_, mark_); }
  void kill_leftovers() override { kill_marked_trees({.stems = {mark_}}); }
  void terminate() override { kill(pid_, SIGTERM); }

 private:
  /// False when the pipes are abandoned.
  bool await(const Descriptor& pipe, short event) const {
    std::array<pollfd, 2> watched{
        {{.fd = wake_.read_end.get(), .events = POLLIN}, {.fd = pipe.get(), .events = event}}};
    return uninterrupted([&] { return poll(watched.data(), watched.size(), -1); }) > 0 && watched[0].revents == 0;
  }

  const Pipe wake_ = Pipe::open();
  bool abandoned_ = false;
  pid_t pid_ = 0;
  std::string mark_;
  Descriptor input_;
  std::array<Descriptor, 2> outputs_;
};

}  // namespace

std::unique_ptr<Child> Child::spawn(const Path& program, const Command& command, const Environment& environment) {
  return std::make_unique<PosixChild>(program, command, environment);
}

std::vector<EndedProcess> kill_marked(const std::vector<std::string>& stems, const std::vector<std::string>& spared,
                                      const std::set<int>& spared_pids) {
  return kill_marked_trees(
      {.stems = stems, .spared_stems = spared, .spared_pids = {spared_pids.begin(), spared_pids.end()}});
}

void Child::spawn_detached(const Path& program, const Command& command, const Environment& environment) {
  SpawnPlan plan;
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) plan.open(stream, "/dev/null", O_RDWR);
  if (!command.cwd.empty()) plan.enter(command.cwd);
  Environment unmarked = environment;
  unmark(unmarked);
  plan.spawn(program, command.args, unmarked, SpawnPlan::Parent::system);
}

}  // namespace quorvin::os
