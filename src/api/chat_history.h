#pragma once

#include "chat/windows/window_manager.h"
#include "http/router.h"

namespace quorvin::api {

/// /{project_id}/chat/status, /clear and /conversations of one chat module.
void mount_chat_history(http::RouteGroup router, const core::ProjectRegistry& registry, chat::WindowManager& windows,
                        const std::string& module);

}  // namespace quorvin::api
