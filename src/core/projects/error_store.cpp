#include "core/projects/error_store.h"

#include <fmt/format.h>

namespace quorvin::core {

void to_json(Json& json, const ErrorRecord& record) {
  using namespace std::chrono;
  const auto fraction = duration_cast<microseconds>(record.occurred - floor<seconds>(record.occurred));
  json = {
      {"id", fmt::format("{}_{}{:06}", record.source, time::local("%Y%m%d%H%M%S", record.occurred), fraction.count())},
      {"time", time::local_iso(record.occurred)},
      {"source", record.source},
      {"error_type", record.error_type},
      {"message", record.message},
      {"detail", record.detail},
      {"retried", record.retried},
      {"is_model_error", true}};
}

void ErrorStore::push_error(const std::string& project_id, ErrorRecord record) {
  const std::lock_guard lock(mutex_);
  std::deque<ErrorRecord>& errors = errors_[project_id];
  errors.push_back(std::move(record));
  if (errors.size() > MAX_ERRORS_PER_PROJECT) errors.pop_front();
}

std::deque<ErrorRecord> ErrorStore::get_errors(const std::string& project_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = errors_.find(project_id);
  return found == errors_.end() ? std::deque<ErrorRecord>() : found->second;
}

void ErrorStore::clear_errors(const std::string& project_id) {
  const std::lock_guard lock(mutex_);
  errors_.erase(project_id);
}

}  // namespace quorvin::core
