#include "os/child.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "os/command_line.h"
#include "os/native_windows.h"

namespace quorvin::os {
namespace {

constexpr DWORD PIPE_BUFFER_BYTES = 64 << 10;
constexpr DWORD TASKKILL_TIMEOUT_MS = 5000;

Handle checked(HANDLE raw, const std::string& subject) {
  Handle handle(raw);
  if (!handle) throw_last_error(subject);
  return handle;
}

Handle new_event() {
  return checked(CreateEventW(nullptr, TRUE, FALSE, nullptr), "event");
}

/// A job that its members leave only when they ask to, as detached programs do. With `killed_on_close`, those that
/// are still in it are killed when its last handle closes, which is ours alone: also when we die.
Handle new_job(bool killed_on_close) {
  Handle job = checked(CreateJobObjectW(nullptr, nullptr), "job");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_BREAKAWAY_OK | (killed_on_close ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0);
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

Handle open_for_child(const Path& file, DWORD rights, DWORD creation) {
  SECURITY_ATTRIBUTES inheritable{.nLength = sizeof inheritable, .bInheritHandle = TRUE};
  return checked(CreateFileW(file.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                             creation, FILE_ATTRIBUTE_NORMAL, nullptr),
                 to_utf8(file));
}

/// Sets `ours` and returns the child's end. The pipe is a named one because only those can be waited on together
/// with an event.
Handle open_pipe(DWORD direction, Handle& ours) {
  static std::atomic<unsigned> serial;
  const std::wstring name = LR"(\\.\pipe\quorvin-)" + std::to_wstring(own_pid()) + L"-" + std::to_wstring(++serial);
  ours = checked(CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_REJECT_REMOTE_CLIENTS, 1, PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, 0, nullptr),
                 "pipe");
  const DWORD rights =
      direction == PIPE_ACCESS_INBOUND ? GENERIC_WRITE | FILE_READ_ATTRIBUTES : GENERIC_READ | FILE_WRITE_ATTRIBUTES;
  return open_for_child(name, rights, OPEN_EXISTING);
}

/// Start-up information by which a child inherits these handles and none that another thread is just passing on.
class Startup {
 public:
  Startup(HANDLE input, HANDLE output, HANDLE errors) : handles_{input, output, errors} {
    info_.StartupInfo.cb = sizeof info_;
    info_.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info_.StartupInfo.hStdInput = input;
    info_.StartupInfo.hStdOutput = output;
    info_.StartupInfo.hStdError = errors;

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes_.resize(size);
    info_.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data());
    const std::size_t distinct = output == errors ? 2 : 3;
    if (!InitializeProcThreadAttributeList(info_.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(info_.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   distinct * sizeof(HANDLE), nullptr, nullptr)) {
      throw_last_error("handle list");
    }
  }
  Startup(const Startup&) = delete;
  ~Startup() { DeleteProcThreadAttributeList(info_.lpAttributeList); }

  STARTUPINFOW* get() { return &info_.StartupInfo; }

 private:
  std::array<HANDLE, 3> handles_;
  std::vector<std::byte> attributes_;
  STARTUPINFOEXW info_{};
};

Path system_program(const wchar_t* name) {
  std::wstring folder(MAX_PATH, L'\0');
  folder.resize(GetSystemDirectoryW(folder.data(), MAX_PATH));
  return Path(folder) / name;
}

struct Invocation {
  Path program;
  std::wstring command_line;
};

Invocation invocation_of(const Path& program, std::vector<std::string> args) {
  args.front() = to_utf8(Path(program).make_preferred());
  const std::wstring extension = program.extension();
  if (_wcsicmp(extension.c_str(), L".cmd") == 0 || _wcsicmp(extension.c_str(), L".bat") == 0) {
    return {system_program(L"cmd.exe"), L"cmd.exe " + widen(batch_command_line(args))};
  }
  return {program, widen(windows_command_line(args))};
}

std::wstring environment_block(const Environment& environment) {
  std::wstring block;
  for (const auto& [name, value] : environment) block += widen(name + "=" + value) + L'\0';
  return block + L'\0';
}

PROCESS_INFORMATION create_process(const Path& program, const Command& command, const Environment& environment,
                                   Startup& startup, DWORD flags) {
  flags |= CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  Invocation invocation = invocation_of(program, command.args);
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(invocation.program.c_str(), invocation.command_line.data(), nullptr, nullptr, TRUE, flags,
                      environment_block(environment).data(), command.cwd.empty() ? nullptr : command.cwd.c_str(),
                      startup.get(), &created)) {
    // A job that we belong to may keep its members from leaving.
    const bool refused_to_leave = (flags & CREATE_BREAKAWAY_FROM_JOB) && GetLastError() == ERROR_ACCESS_DENIED;
    if (!refused_to_leave) throw_last_error(to_utf8(program));
    return create_process(program, command, environment, startup, flags & ~CREATE_BREAKAWAY_FROM_JOB);
  }
  return created;
}

void run_taskkill(int pid) {
  std::wstring command_line = L"taskkill /F /T /PID " + std::to_wstring(pid);
  STARTUPINFOW startup{.cb = sizeof startup};
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(system_program(L"taskkill.exe").c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &created)) {
    return;
  }
  const Handle process(created.hProcess), thread(created.hThread);
  if (WaitForSingleObject(process.get(), TASKKILL_TIMEOUT_MS) != WAIT_OBJECT_0) TerminateProcess(process.get(), 1);
}

class WindowsChild final : public Child {
 public:
  WindowsChild(const Path& program, const Command& command, const Environment& environment)
      : job_(new_job(command.ends_with_starter)) {
    const bool to_file = !command.output_file.empty();
    const Handle input = command.piped_input ? open_pipe(PIPE_ACCESS_OUTBOUND, input_)
                                             : open_for_child("NUL", GENERIC_READ, OPEN_EXISTING);
    const Handle output = to_file ? open_for_child(command.output_file, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS)
                                  : open_pipe(PIPE_ACCESS_INBOUND, outputs_[OUTPUT]);
    const Handle errors = to_file || command.merge_errors ? Handle() : open_pipe(PIPE_ACCESS_INBOUND, outputs_[ERRORS]);
    Startup startup(input.get(), output.get(), errors ? errors.get() : output.get());

    // It starts suspended so that it is in the job before it can start anything itself.
    const PROCESS_INFORMATION created = create_process(program, command, environment, startup, CREATE_SUSPENDED);
    process_ = Handle(created.hProcess);
    pid_ = static_cast<int>(created.dwProcessId);
    in_job_ = AssignProcessToJobObject(job_.get(), process_.get());
    ResumeThread(Handle(created.hThread).get());
  }

  int pid() const override { return pid_; }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), PIPE_BUFFER_BYTES));
      const auto count = transfer(input_, WriteFile, bytes.data(), size);
      if (!count) return false;
      bytes.remove_prefix(*count);
    }
    return true;
  }

  void close_input() override { input_ = Handle(); }

  std::size_t read(int stream, std::span<char> buffer) override {
    while (outputs_[stream]) {
      const auto count = transfer(outputs_[stream], ReadFile, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (count != 0u) return count.value_or(0);  // An empty write of the child's is not the end.
    }
    return 0;
  }

  void abandon_pipes() override { SetEvent(abandoned_.get()); }

  int wait_for_exit() override {
    WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process_.get(), &code);
    return static_cast<int>(code);
  }

  void reap() override {}  // The open handle reserves the id.

  // The job holds every descendant, also those whose parent is gone. Only where the child could not join it does
  // taskkill look for them, by their parents.
  void kill_tree() override {
    if (!in_job_ || !TerminateJobObject(job_.get(), 1)) run_taskkill(pid_);
    terminate();
  }

  void kill_leftovers() override {
    if (in_job_) TerminateJobObject(job_.get(), 1);
  }

  void terminate() override { TerminateProcess(process_.get(), 1); }

 private:
  /// One ReadFile or WriteFile. None when the pipe is broken or abandoned.
  std::optional<DWORD> transfer(const Handle& pipe, auto operation, auto* bytes, DWORD size) const {
    if (WaitForSingleObject(abandoned_.get(), 0) == WAIT_OBJECT_0) return std::nullopt;
    const Handle done = new_event();
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    if (!operation(pipe.get(), bytes, size, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
      return std::nullopt;
    }
    const std::array events{done.get(), abandoned_.get()};
    if (WaitForMultipleObjects(events.size(), events.data(), FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(pipe.get(), &overlapped);
    }
    DWORD count = 0;
    return GetOverlappedResult(pipe.get(), &overlapped, &count, TRUE) ? std::optional(count) : std::nullopt;
  }

  const Handle abandoned_ = new_event();
  const Handle job_;
  bool in_job_ = false;
  Handle process_;
  int pid_ = 0;
  Handle input_;
  std::array<Handle, 2> outputs_;
};

}  // namespace

std::unique_ptr<Child> Child::spawn(const Path& program, const Command& command, const Environment& environment) {
  return std::make_unique<WindowsChild>(program, command, environment);
}

std::vector<EndedProcess> kill_marked(const std::vector<std::string>&, const std::vector<std::string>&,
                                      const std::set<int>&) {
  return {};
}

void Child::spawn_detached(const Path& program, const Command& command, const Environment& environment) {
  const Handle input = open_for_child("NUL", GENERIC_READ, OPEN_EXISTING);
  const Handle output = open_for_child("NUL", GENERIC_WRITE, OPEN_EXISTING);
  Startup startup(input.get(), output.get(), output.get());
  // Out of the jobs that we belong to, so that the kill of a tree that we are in does not reach it.
  const PROCESS_INFORMATION created = create_process(program, command, environment, startup, CREATE_BREAKAWAY_FROM_JOB);
  const Handle process(created.hProcess), thread(created.hThread);
}

bool is_process_running(int pid) {
  if (pid <= 0) return false;
  const Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  return process ? WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT : GetLastError() == ERROR_ACCESS_DENIED;
}

}  // namespace quorvin::os
