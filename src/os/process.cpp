#include "os/process.h"

#include <array>
#include <charconv>
#include <random>
#include <utility>

#include "os/child.h"
#include "os/file.h"
#include "os/platform.h"

namespace quorvin::os {
namespace {

/// A runaway child must not exhaust our memory: what it prints while this much lies unread is dropped.
constexpr std::size_t MAX_UNREAD_BYTES = 256 << 20;

[[noreturn]] void refuse(std::errc reason, const std::string& subject) {
  throw std::system_error(make_error_code(reason), subject);
}

std::unique_ptr<Child> start(const Command& command) {
  const Environment environment = command.env ? *command.env : current_environment();
  return Child::spawn(locate_program(command, environment), command, environment);
}

/// Stands for the owner of a note until it is in its place, and so is not taken for one that has gone.
constexpr std::string_view UNFINISHED_NOTE = ".part";

/// A note is locked before it takes its name, so that no name is seen unlocked while its owner runs.
std::unique_ptr<File> write_note(const Path& folder, const std::string& name) {
  fs::create_directories(folder);
  const Path unfinished = folder / to_path(name + std::string(UNFINISHED_NOTE));
  auto note = std::make_unique<File>(unfinished, File::Mode::create_new);
  note->try_lock();
  fs::rename(unfinished, folder / to_path(name));
  return note;
}

/// The id that begins a note's name.
int owner_pid(const std::string& name) {
  int pid = 0;
  std::from_chars(name.data(), name.data() + name.size(), pid);
  return pid;
}

}  // namespace

const std::string& own_tree_stem() {
  static const std::string stem = [] {
    std::random_device random;
    return std::to_string(own_pid()) + '-' + std::to_string(std::uniform_int_distribution<std::uint64_t>()(random));
  }();
  return stem;
}

Path locate_program(const Command& command, const Environment& environment) {
  if (command.args.empty()) refuse(std::errc::invalid_argument, "empty command");
  const std::string& name = command.args.front();
  for (const auto& argument : command.args) {
    if (argument.find('\0') != argument.npos) refuse(std::errc::invalid_argument, name + ": NUL in an argument");
  }
  if (std::error_code ignored; !command.cwd.empty() && !fs::is_directory(command.cwd, ignored)) {
    refuse(std::errc::no_such_file_or_directory, to_utf8(command.cwd));
  }

  if (const Path file = to_path(name); file.has_parent_path()) {
    // When it is no program, the system says why.
    const Path located = fs::absolute(command.cwd / file);
    return find_program(to_utf8(located), environment).value_or(located);
  }
  const auto program = find_program(name, environment);
  if (!program) refuse(std::errc::no_such_file_or_directory, name);
  return fs::absolute(*program);
}

Process::Process(const Command& command) : child_(start(command)), input_closed_(!command.piped_input) {
  try {
    pumps_.emplace_back([this] { await_exit(); });
    pumps_.emplace_back([this] { drain(Child::OUTPUT, output_); });
    pumps_.emplace_back([this] { drain(Child::ERRORS, errors_); });
    if (command.piped_input) pumps_.emplace_back([this] { feed_input(); });
  } catch (...) {
    kill_tree();  // Or the threads that did start could not be joined.
    throw;
  }
}

Process::~Process() {
  close_input();
  kill_tree();
}

int Process::pid() const {
  return child_->pid();
}

bool Process::write(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  if (input_closed_ || exit_code_) return false;
  input_ += bytes;
  changed_.notify_all();
  return true;
}

void Process::close_input() {
  const std::lock_guard lock(mutex_);
  input_closed_ = true;
  changed_.notify_all();
}

std::optional<std::string> Process::read_line(const WaitLimit& limit) {
  std::unique_lock lock(mutex_);
  std::size_t searched = 0;  // Keeps a line of many megabytes from being searched again with every chunk.
  std::string_view unread;
  std::size_t line_feed = unread.npos;
  const bool ready = limit.wait(changed_, lock, [&] {
    unread = std::string_view(output_.bytes).substr(output_.consumed);
    line_feed = unread.find('\n', searched);
    searched = std::min(line_feed, unread.size());
    return line_feed != unread.npos || output_.ended;
  });
  if (!ready || unread.empty()) return std::nullopt;

  std::string line(unread.substr(0, line_feed));
  output_.consumed += std::min(line.size() + 1, unread.size());
  if (2 * output_.consumed >= output_.bytes.size()) output_.bytes.erase(0, std::exchange(output_.consumed, 0));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

std::string Process::take_output() {
  const std::lock_guard lock(mutex_);
  output_.bytes.erase(0, std::exchange(output_.consumed, 0));
  return std::exchange(output_.bytes, {});
}

std::string Process::error_output() const {
  const std::lock_guard lock(mutex_);
  return errors_.bytes;
}

bool Process::wait_for_output_end(const WaitLimit& limit) {
  std::unique_lock lock(mutex_);
  return limit.wait(changed_, lock, [&] { return output_.ended && errors_.ended; });
}

std::optional<int> Process::exit_code() const {
  const std::lock_guard lock(mutex_);
  return exit_code_;
}

std::optional<int> Process::wait(const WaitLimit& limit) {
  std::unique_lock lock(mutex_);
  limit.wait(changed_, lock, [&] { return exit_code_.has_value(); });
  return exit_code_;
}

void Process::kill_tree() {
  const std::lock_guard lock(mutex_);
  kill_unreaped_tree();
  child_->abandon_pipes();
}

// Once the tree has been killed whole, nothing of it is left: each member was stopped before it could start another.
void Process::kill_tree_and_leftovers() {
  const std::lock_guard lock(mutex_);
  if (!kill_unreaped_tree() && !tree_killed_) child_->kill_leftovers();
  child_->abandon_pipes();
}

bool Process::kill_unreaped_tree() {
  if (reaped_) return false;
  child_->kill_tree();
  tree_killed_ = true;
  return true;
}

void Process::terminate() {
  const std::lock_guard lock(mutex_);
  if (!exit_code_) child_->terminate();
}

void Process::feed_input() {
  std::unique_lock lock(mutex_);
  for (bool open = true; open;) {
    changed_.wait(lock, [&] { return !input_.empty() || input_closed_ || exit_code_; });
    const std::string bytes = std::exchange(input_, {});
    lock.unlock();
    open = !bytes.empty() && child_->write(bytes);
    lock.lock();
  }
  input_closed_ = true;
  child_->close_input();
}

void Process::drain(int stream, Output& output) {
  std::array<char, 64 << 10> buffer;
  while (const std::size_t count = child_->read(stream, buffer)) {
    const std::lock_guard lock(mutex_);
    if (output.bytes.size() - output.consumed < MAX_UNREAD_BYTES) output.bytes.append(buffer.data(), count);
    changed_.notify_all();
  }
  const std::lock_guard lock(mutex_);
  output.ended = true;
  reap_when_over();
  changed_.notify_all();
}

void Process::await_exit() {
  const int code = child_->wait_for_exit();
  const std::lock_guard lock(mutex_);
  exit_code_ = code;
  reap_when_over();
  changed_.notify_all();
}

// While a descendant holds an output open, the dead child's id is kept from reuse so that its group can be killed.
void Process::reap_when_over() {
  if (!exit_code_ || !output_.ended || !errors_.ended) return;
  child_->reap();
  reaped_ = true;
}

RunResult run(Command command, const RunOptions& options) {
  const WaitLimit limit(options.stop, options.timeout);
  if (limit.stopped()) return {.end = RunResult::End::stopped};

  command.piped_input = options.input.has_value();
  Process process(command);
  if (options.input) process.write(*options.input);
  process.close_input();

  while (options.on_line && !limit.reached()) {
    const auto line = process.read_line(limit);
    if (!line) break;
    options.on_line(*line);
  }

  RunResult result;
  const bool lines_cut_short = options.on_line && limit.reached();
  if (lines_cut_short || !process.wait_for_output_end(limit) || !process.wait(limit)) {
    result.end = limit.stopped() ? RunResult::End::stopped : RunResult::End::timed_out;
    process.kill_tree();
  }
  result.exit_code = *process.wait();
  result.output = process.take_output();
  result.errors = process.error_output();
  return result;
}

OwnerNote::OwnerNote(Path folder)
    : folder_(std::move(folder)), name_(own_tree_stem()), file_(write_note(folder_, name_)) {}

OwnerNote::~OwnerNote() {
  std::error_code ignored;
  fs::remove(folder_ / to_path(name_), ignored);
}

std::vector<LeftBehind> OwnerNote::kill_what_the_gone_left() const {
  std::vector<std::string> gone, living{name_};
  std::set<int> living_pids{own_pid()};
  std::vector<File> held;  // Until their notes are gone: so that only one of us kills what their owners left.
  std::error_code error;
  for (fs::directory_iterator entry(folder_, error), end; entry != end; entry.increment(error)) {
    const std::string name = to_utf8(entry->path().filename());
    if (name == name_ || name.ends_with(UNFINISHED_NOTE)) continue;
    try {
      File note(entry->path(), File::Mode::read);
      if (note.try_lock()) {
        gone.push_back(name);
        held.push_back(std::move(note));
        continue;
      }
    } catch (const std::system_error&) {
      continue;  // Gone meanwhile with its owner's orderly end, or taken away by another of us.
    }
    living.push_back(name);
    living_pids.insert(owner_pid(name));
  }

  std::vector<LeftBehind> killed;
  for (const std::string& name : gone) {
    killed.push_back({name, kill_marked({name}, living, living_pids)});
    fs::remove(folder_ / to_path(name), error);
  }
  return killed;
}

}  // namespace quorvin::os
