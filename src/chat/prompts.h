#pragma once

#include <string>

#include "os/path.h"

// The system prompts of the chats. They show a project's files as they are when a session starts.
namespace quorvin::chat {

struct PromptSection {
  std::string_view heading;
  std::string body;  ///< Empty: the section is left out.
};

/// `role`, which ends with a line break, the rules for long content, the project's path, and the sections.
std::string compose_system_prompt(std::string_view role, const Path& project_dir,
                                  std::initializer_list<PromptSection> sections);

/// Who the project assistant is, ending with a line break: the start of its system prompt.
std::string_view assistant_role();

std::string build_assistant_system_prompt(const Path& project_dir);
std::string build_testing_chat_system_prompt(const Path& project_dir);

}  // namespace quorvin::chat
