#pragma once

#include <string>

#include "os/path.h"

// The system prompts of the chats. They show a project's files as they are when a session starts.
namespace quorvin::chat {

std::string build_assistant_system_prompt(const Path& project_dir);
std::string build_testing_chat_system_prompt(const Path& project_dir);

}  // namespace quorvin::chat
