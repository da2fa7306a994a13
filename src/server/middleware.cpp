#include "server/middleware.h"

#include "base/regex.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "core/logging/trace_context.h"
#include "core/logging/traces.h"

namespace quorvin::server {
namespace {

constexpr core::Logger logger("backend.main");

std::string project_id_of(const http::Request& request) {
  static const Regex PROJECT("^/(?:api|ws)/(?:projects|products|testing|uat|bugs|assistant)/([^/]+)");
  const auto match = PROJECT.search(request.path);
  return match ? (*match)[1] : core::UNSET;
}

std::string trace_id_of(const http::Request& request) {
  static const Regex WELL_FORMED("[A-Za-z0-9_-]+");
  const std::string given = text::trim(request.headers.get("x-trace-id").value_or(""));
  return WELL_FORMED.matches(given) ? given : core::generate_trace_id("req");
}

/// The web interface asks for these all the time; logging them would drown the rest.
bool is_polling_path(std::string_view path) {
  static const Regex POLLED(
      R"((?sx)
        /health.*
      | /api/(?:projects | oauth/connections)
      | /api/(?:logs/ | runtime/(?:status|task-status|logs) | (?:system/)?runtime-check | skills/create/).*
      | /api/(?:projects|products|testing|uat|assistant)/[^/]+
            /(?:status|dev/snapshot|dev-requirements-result|cli-status|chat/status|audit/reports)
      | /api/projects/[^/]+
      )");
  return POLLED.matches(path);
}

/// A full disk is no reason to fail the request.
void trace(const char* event_type, Json payload) {
  try {
    core::record_event(event_type, std::move(payload));
  } catch (const std::system_error& error) {
    logger.warning("记录 trace 事件 {} 失败: {}", event_type, error.what());
  }
}

http::Response run_in_own_context(const http::Request& request, const http::Handler& next) {
  try {
    const core::ContextScope handlers_copy;
    return next(request);
  } catch (const std::exception& error) {
    logger.exception(error, "请求处理异常: {} {}", request.method, request.path);
    trace("request_failed", {{"method", request.method}, {"path", request.path}});
    throw;
  }
}

}  // namespace

std::optional<http::Response> LogContextMiddleware::screen(const http::Request& request) const {
  return origin_policy_.screen(request);
}

http::Response LogContextMiddleware::handle(const http::Request& request, const http::Handler& next) const {
  const std::string trace_id = trace_id_of(request);
  const core::ContextScope context({.project_id = project_id_of(request),
                                    .trace_id = trace_id,
                                    .task_type = "http_request",
                                    .runner_mode = "request",
                                    .source = "backend"});
  const bool traced = !is_polling_path(request.path);
  if (traced) {
    logger.info("trace start {} {}", request.method, request.path);
    trace("request_started", {{"method", request.method}, {"path", request.path}, {"query", request.raw_query}});
  }

  http::Response response = run_in_own_context(request, next);

  if (traced) {
    logger.info("trace end {} {} status={}", request.method, request.path, response.status);
    trace("request_completed", {{"method", request.method}, {"path", request.path}, {"status", response.status}});
  }
  response.headers.set("x-trace-id", trace_id);
  OriginPolicy::share(request, response);
  return response;
}

void LogContextMiddleware::handle_socket(const http::Request& request, const std::function<void()>& next) const {
  const core::ContextScope untraced;  // What the handler sets must not stay with the pool's thread.
  try {
    next();
  } catch (const std::exception& error) {
    logger.exception(error, "WebSocket 处理异常: {}", request.path);
    throw;
  }
}

// Without the query, which may hold an authorisation code.
void LogContextMiddleware::answered(const http::Request& request, int status) const {
  core::print_line(fmt::format("INFO: \"{} {}\" {}", request.method, http::percent_encode(request.path, "/"), status));
}

}  // namespace quorvin::server
