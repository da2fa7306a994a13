#pragma once

#include "core/projects/registry.h"
#include "http/request.h"

namespace quorvin::api {

/// How a route says that it refuses; each route's shape is fixed by what the web interface reads.
enum class ErrorShape {
  detail,        ///< An error status with {"detail": text}.
  error_field,   ///< 200 {"error": text}
  ok_flag,       ///< 200 {"ok": false, "error": text}
  success_flag,  ///< 200 {"success": false, "error": text}
};

/// `status` is that of ErrorShape::detail.
http::Error refusal(ErrorShape shape, std::string_view text, int status);

/// The project of the path's {project_id}; answers "项目不存在" when there is none. Read the query and the body first:
/// a malformed request is refused before the project is looked at.
core::Project require_project(const core::ProjectRegistry& registry, const http::Request& request, ErrorShape shape);
/// The same for an id that came some other way.
core::Project require_project(const core::ProjectRegistry& registry, const std::string& id, ErrorShape shape);

}  // namespace quorvin::api
