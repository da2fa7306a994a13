#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "base/json.h"
#include "base/time.h"

namespace quorvin::core {

struct ErrorRecord {
  std::string source;  ///< The area that met it.
  std::string error_type;
  std::string message;
  std::string detail;
  int retried = 0;
  TimePoint occurred = time::now();
};

void to_json(Json& json, const ErrorRecord& record);

/// Each project's recent errors of the model API, for the user to read after the notice has gone. They live in memory
/// only. Safe to use from any thread.
class ErrorStore {
 public:
  static constexpr std::size_t MAX_ERRORS_PER_PROJECT = 50;

  void push_error(const std::string& project_id, ErrorRecord record);
  /// The oldest first.
  std::deque<ErrorRecord> get_errors(const std::string& project_id) const;
  void clear_errors(const std::string& project_id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<ErrorRecord>> errors_;
};

}  // namespace quorvin::core
