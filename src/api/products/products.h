#pragma once

#include "agent/tasks/task_registry.h"
#include "chat/windows/window_manager.h"
#include "http/router.h"
#include "projects/plan_conversions.h"
#include "workspace/attachments/attachment_service.h"

// The routes of the product workspace and of the project assistant. Mount them all under /api.
namespace quorvin::api {

/// Documents, requirements, and the conversations from before the chats had windows.
void mount_product_workspace(http::RouteGroup router, const core::ProjectRegistry& registry);

/// Attachments and generated files.
void mount_product_files(http::RouteGroup router, const core::ProjectRegistry& registry,
                         const workspace::AttachmentService& attachments);

/// From the conversation to a development plan.
void mount_product_conversion(http::RouteGroup router, const core::ProjectRegistry& registry,
                              projects::PlanConversions& conversions);

/// Chat windows and their stages.
void mount_product_windows(http::RouteGroup router, const core::ProjectRegistry& registry,
                           chat::WindowManager& windows);

void mount_chat_status(http::RouteGroup router, const chat::WindowManager& windows, agent::CLITaskManager& tasks);

}  // namespace quorvin::api
