#include "api/products/products.h"
#include "api/project_lookup.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "workspace/product/documents.h"
#include "workspace/product/history.h"
#include "workspace/product/requirements.h"

namespace quorvin::api {
namespace {

using http::Request;

constexpr core::Logger logger("backend.services.product_service");

/// `operation` gets the project's folder, and returns the reply's members beside "success".
Json attempt(const core::ProjectRegistry& registry, const Request& request, std::string_view name,
             const std::function<Json(const Path&)>& operation) try {
  Json reply = {{"success", true}};
  reply.update(operation(require_project(registry, request, ErrorShape::success_flag).path));
  return reply;
} catch (const http::Error&) {
  throw;
} catch (const std::exception& error) {
  logger.error("{} failed for {}: {}", name, request.param("project_id"), error.what());
  throw refusal(ErrorShape::success_flag, error.what(), 200);
}

Json metadata_of(const http::Fields& body) {
  const auto metadata = body.optional<http::Fields>("metadata");
  return metadata ? metadata->raw() : Json();
}

void mount_documents(http::RouteGroup router, const core::ProjectRegistry& registry) {
  router.get("/products/{project_id}/documents", [&](const Request& request) {
    const auto type = request.query("doc_type").value_or("");
    return attempt(registry, request, "list_documents", [&](const Path& project_dir) {
      return Json{{"documents", workspace::list_product_documents(project_dir, type)}};
    });
  });

  router.post("/products/{project_id}/documents", [&](const Request& request) {
    const http::Fields body = request.json();
    const workspace::NewDocument document{.doc_type = body.required<std::string>("doc_type"),
                                          .title = body.required<std::string>("title"),
                                          .content = body.required<std::string>("content"),
                                          .metadata = metadata_of(body)};
    return attempt(registry, request, "create_document", [&](const Path& project_dir) {
      return Json{{"message", workspace::create_product_document(project_dir, document)}};
    });
  });
}

void mount_requirements(http::RouteGroup router, const core::ProjectRegistry& registry) {
  router.get("/products/{project_id}/requirements", [&](const Request& request) {
    const auto status = request.query("status").value_or("");
    return attempt(registry, request, "list_requirements", [&](const Path& project_dir) {
      return Json{{"requirements", workspace::list_requirements(project_dir, status)}};
    });
  });

  router.post("/products/{project_id}/requirements", [&](const Request& request) {
    const http::Fields body = request.json();
    const workspace::NewRequirement requirement{.title = body.required<std::string>("title"),
                                                .description = body.required<std::string>("description"),
                                                .reach = body.required<std::int64_t>("reach"),
                                                .impact = body.required<double>("impact"),
                                                .confidence = body.required<double>("confidence"),
                                                .effort = body.required<double>("effort"),
                                                .metadata = metadata_of(body)};
    return attempt(registry, request, "create_requirement", [&](const Path& project_dir) {
      return Json{{"message", workspace::create_requirement(project_dir, requirement)}};
    });
  });

  router.post("/products/{project_id}/requirements/prioritize", [&](const Request& request) {
    return attempt(registry, request, "prioritize_requirements", [](const Path& project_dir) {
      return Json{{"requirements", workspace::prioritize_requirements(project_dir)}};
    });
  });
}

/// `root_of` leads from a project's folder to the product workspace that holds the history.
void mount_history(http::RouteGroup router, const core::ProjectRegistry& registry, const std::string& prefix,
                   Path (*root_of)(const Path&)) {
  router.get(prefix + "/{project_id}/conversations", [&registry, root_of](const Request& request) {
    const auto offset = request.query<std::int64_t>("offset").value_or(0);
    const auto limit = request.query<std::int64_t>("limit").value_or(0);
    return attempt(registry, request, "get_conversations", [&](const Path& project_dir) {
      const Path root = root_of(project_dir);
      return Json{{"conversations", workspace::load_conversations(root, offset, limit)},
                  {"total", workspace::load_conversations_total(root)}};
    });
  });

  router.post(prefix + "/{project_id}/conversations/clear", [&registry, root_of](const Request& request) {
    return attempt(registry, request, "clear_conversations", [&](const Path& project_dir) {
      workspace::clear_conversations(root_of(project_dir));
      return Json::object();
    });
  });
}

}  // namespace

void mount_product_workspace(http::RouteGroup router, const core::ProjectRegistry& registry) {
  router.post("/products/{project_id}/chat", [](const Request& request) {
    const auto message = request.json().required<std::string>("message");
    return Json{{"success", true}, {"message", "产品管理聊天功能开发中"}, {"response", "收到消息: " + message}};
  });
  mount_documents(router, registry);
  mount_requirements(router, registry);
  mount_history(router, registry, "/products", [](const Path& project_dir) { return project_dir; });
  mount_history(router, registry, "/assistant",
                [](const Path& project_dir) { return core::hidden_dir(project_dir) / chat::ASSISTANT_MODULE; });
}

}  // namespace quorvin::api
