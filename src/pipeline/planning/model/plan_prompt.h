#pragma once

#include <string>

namespace quorvin::pipeline {

struct PlanPrompt {
  std::string system;
  std::string message;
};

}  // namespace quorvin::pipeline
