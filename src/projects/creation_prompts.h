#pragma once

#include <string>
#include <string_view>

#include "agent/runner/conversation.h"

namespace quorvin::projects {

/// Has the CLI write a task list, and nothing else.
agent::Prompt analysis_prompt(std::string_view description);

/// Has it answer a question about a project.
agent::Prompt project_chat_prompt(std::string message);

}  // namespace quorvin::projects
