#include "api/project_lookup.h"

namespace quorvin::api {

http::Error refusal(ErrorShape shape, std::string_view text, int status) {
  if (shape == ErrorShape::detail) return {status, text};
  Json body;
  if (shape == ErrorShape::ok_flag) body["ok"] = false;
  if (shape == ErrorShape::success_flag) body["success"] = false;
  body["error"] = text;
  return http::Error::with_body(200, body);
}

core::Project require_project(const core::ProjectRegistry& registry, const http::Request& request, ErrorShape shape) {
  return require_project(registry, request.param("project_id"), shape);
}

core::Project require_project(const core::ProjectRegistry& registry, const std::string& id, ErrorShape shape) {
  auto project = registry.get_project(id);
  if (!project) throw refusal(shape, "项目不存在", 404);
  return std::move(*project);
}

}  // namespace quorvin::api
