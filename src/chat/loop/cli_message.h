#pragma once

#include <stop_token>

#include "chat/windows/window.h"

namespace quorvin::chat {

/// What the CLI gets of a user's message and its attachments, [{name, content or cache_id}]: a text, or with images an
/// array of content blocks.
Json build_cli_message(const Chat& chat, std::string text, const Json& attachments, const std::stop_token& stop);

}  // namespace quorvin::chat
