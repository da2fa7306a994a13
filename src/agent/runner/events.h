#pragma once

#include <functional>

#include "base/json.h"

namespace quorvin::agent {

/// Gets each runner event, {type, data, trace_id, session_id, window_id, task_type, runner_mode, source}, on the thread
/// that emits it. What it throws ends the run. An empty one does nothing.
using EventCallback = std::function<void(const Json& event)>;

/// An event's data is always an object: anything else becomes {"value": ...}.
inline Json as_event_data(Json data) {
  return data.is_object() ? std::move(data) : Json{{"value", std::move(data)}};
}

}  // namespace quorvin::agent
