#include "support/agent_world.h"

#include "os/process.h"
#include "support/client.h"

namespace quorvin::test {

agent::EventCallback EventLog::callback() {
  return [this](const Json& event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(event);
  };
}

std::vector<Json> EventLog::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> EventLog::types() const {
  return types_of(events());
}

std::vector<Json> EventLog::data_of(std::string_view type) const {
  std::vector<Json> found;
  for (const Json& event : events()) {
    if (json::text(event, "type") == type) found.push_back(json::at(event, "data"));
  }
  return found;
}

bool EventLog::wait_for(std::string_view type, std::size_t count) const {
  return eventually([&] { return data_of(type).size() >= count; });
}

int await_pid_in(const Path& file) {
  if (!eventually([&] { return files::try_read_text(file).value_or("").ends_with('\n'); })) {
    throw std::runtime_error(fmt::format("no process id came in {}", file));
  }
  return std::stoi(files::read_text(file));
}

bool ends(int pid) {
  return eventually([&] { return !os::is_process_running(pid); });
}

}  // namespace quorvin::test
