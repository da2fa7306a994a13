#include "core/logging/trace_context.h"

#include <fmt/format.h>

#include <utility>

#include "base/crypto.h"

namespace quorvin::core {

TraceContext& current_context() {
  thread_local TraceContext context;
  return context;
}

ContextScope::ContextScope(TraceContext context) : previous_(std::exchange(current_context(), std::move(context))) {}

ContextScope::~ContextScope() {
  current_context() = std::move(previous_);
}

std::string generate_trace_id(std::string_view prefix) {
  const std::string digits = random_hex(14);
  return fmt::format("{}-{}-{}", prefix, digits.substr(0, 8), digits.substr(8));
}

std::int64_t next_seq() {
  TraceContext& context = current_context();
  return context.trace_id == UNSET ? 0 : ++context.seq;
}

}  // namespace quorvin::core
