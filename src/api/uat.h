#pragma once

#include "chat/loop/chat_service.h"
#include "http/router.h"
#include "quality/acceptance/uat_fixes.h"
#include "quality/acceptance/uat_jobs.h"

namespace quorvin::api {

void mount_uat(http::RouteGroup router, const core::ProjectRegistry& registry, const quality::UatJobs& jobs,
               quality::UatFixes& fixes, chat::WindowManager& windows);

void mount_uat_sockets(http::RouteGroup router, const core::ProjectRegistry& registry, const quality::UatJobs& jobs,
                       chat::ChatService& chats);

}  // namespace quorvin::api
