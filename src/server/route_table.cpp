#include "server/route_table.h"

#include "api/analytics.h"
#include "api/audit.h"
#include "api/auth.h"
#include "api/bugs.h"
#include "api/cli.h"
#include "api/config.h"
#include "api/diagnostics.h"
#include "api/errors.h"
#include "api/features.h"
#include "api/files.h"
#include "api/git.h"
#include "api/image_cache.h"
#include "api/install.h"
#include "api/logs.h"
#include "api/markdown_preview.h"
#include "api/oauth.h"
#include "api/products/products.h"
#include "api/project_config.h"
#include "api/project_control.h"
#include "api/project_creation.h"
#include "api/project_mcp.h"
#include "api/project_query.h"
#include "api/project_skills.h"
#include "api/prompts.h"
#include "api/providers.h"
#include "api/runtime.h"
#include "api/skills.h"
#include "api/system.h"
#include "api/testing.h"
#include "api/testing_groups.h"
#include "api/testing_ws.h"
#include "api/uat.h"
#include "api/websockets.h"
#include "server/services.h"

namespace quorvin::server {

void mount_api(http::Router& router, Services& services) {
  api::mount_runtime(router.under("/api/runtime"), services.registry, services.containers, services.runtime_tasks);
  api::mount_runtime_socket(router.under(""), services.runtime_tasks);
  api::mount_skills(router.under("/api/skills"), services.skills, services.skill_creator);
  api::mount_project_skills(router.under("/api/projects/{project_id}/skills"), services.registry, services.deployment,
                            services.skills, services.skill_creator);
  api::mount_project_mcp(router.under(""), services.registry, services.deployment);
  api::mount_prompts(router.under("/api/projects/{project_id}/prompts"), services.registry);
  api::mount_project_logs(router.under("/api/projects"), services.registry);
  api::mount_global_logs(router.under("/api"));
  api::mount_project_config(router.under("/api/projects"), services.registry, services.config, services.orchestrator);
  api::mount_project_control(router.under("/api/projects"), services.project_control);
  api::mount_features(router.under("/api/projects"), services.registry, services.event_bus);
  api::mount_system(router.under("/api"));
  api::mount_diagnostics(router.under("/api/system"), services.diagnostics);
  api::mount_install(router.under("/api/system/install"), services.installs);
  api::mount_install_socket(router.under(""), services.installs, services.tasks);
  api::mount_cli(router.under("/api/projects"), services.registry);
  api::mount_project_query(router.under("/api/projects"), services.registry, services.orchestrator);
  api::mount_product_workspace(router.under("/api"), services.registry);
  api::mount_product_files(router.under("/api"), services.registry, services.attachments);
  api::mount_product_conversion(router.under("/api"), services.registry, services.conversions);
  api::mount_product_windows(router.under("/api"), services.registry, services.windows);
  api::mount_image_cache(router.under(""));
  api::mount_project_creation(router.under("/api/projects"), services.registry, services.project_creation);
  api::mount_analytics(router.under("/api/analytics"), services.usage);
  api::mount_testing(router.under("/api/testing"), services.registry, services.tasks, services.windows);
  api::mount_testing_ws(router.under(""), services.registry, services.tasks);
  api::mount_testing_groups(router.under("/api/testing"), services.registry, services.case_grouper);
  api::mount_uat(router.under("/api/uat"), services.registry, services.uat_jobs, services.uat_fixes, services.windows);
  api::mount_uat_sockets(router.under(""), services.registry, services.uat_jobs, services.chats);
  api::mount_bugs(router.under("/api/bugs"), services.registry, services.bug_analyzer, services.bug_queue);
  api::mount_providers(router.under("/api"), services.config);
  api::mount_config(router.under("/api"), services.config, services.pricing, services.deployment);
  api::mount_git(router.under("/api/projects"), services.registry, services.git);
  api::mount_oauth(router.under("/api/oauth"), services.hosting_accounts);
  api::mount_files(router.under("/api/projects"), services.registry);
  api::mount_markdown_preview(router.under("/preview"), services.registry);
  api::mount_errors(router.under("/api/projects"), services.errors);
  api::mount_websockets(router.under(""), services.chats, services.event_bus);
  api::mount_auth(router.under("/api/auth"), services.cloud_account);
  api::mount_audit(router.under("/api/projects"), services.registry);
  api::mount_chat_status(router.under("/api"), services.windows, services.tasks);
}

}  // namespace quorvin::server
