#include "pipeline/planning/planning_services.h"

#include "base/text.h"

namespace quorvin::pipeline {

bool supports_json_schema(const std::optional<core::ProviderInstance>& instance) {
  return instance && text::contains(text::lower(instance->model()), "claude");
}

}  // namespace quorvin::pipeline
