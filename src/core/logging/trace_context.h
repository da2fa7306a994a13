#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvin::core {

/// The value of a context field that is not set.
inline constexpr const char* UNSET = "-";

/// What a flow of control is working on; stamped on its log lines and trace events.
struct TraceContext {
  std::string project_id = UNSET;
  std::string agent_type = UNSET;
  std::string session_id = UNSET;
  std::string trace_id = UNSET;
  std::string window_id = UNSET;
  std::string task_type = UNSET;
  std::string runner_mode = UNSET;
  std::string source = UNSET;
  std::int64_t seq = 0;
};

/// This thread's context. A new thread has the defaults, unless BackgroundTasks started it.
TraceContext& current_context();

/// Puts the context back as it was when the scope ends, whatever was set meanwhile.
class ContextScope {
 public:
  ContextScope() : ContextScope(current_context()) {}
  explicit ContextScope(TraceContext context);
  ContextScope(const ContextScope&) = delete;
  ~ContextScope();

 private:
  TraceContext previous_;
};

/// For example "req-8c1d2e3f-a1b2c3".
std::string generate_trace_id(std::string_view prefix = "trc");

/// Counts on within the current trace; 0 outside one.
std::int64_t next_seq();

}  // namespace quorvin::core
