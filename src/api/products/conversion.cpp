#include "api/products/products.h"
#include "api/project_lookup.h"
#include "core/logging/logger.h"
#include "core/projects/feature_file.h"

namespace quorvin::api {
namespace {

using http::Request;

constexpr core::Logger logger("backend.api.products");

pipeline::PlanStrategy strategy_of(const Request& request) {
  if (const auto strategy = pipeline::parse_plan_strategy(request.query("strategy").value_or("auto"))) return *strategy;
  throw http::validation_error(Json::array({"query", "strategy"}), "Input should be 'auto', 'merge' or 'overwrite'",
                               "literal_error");
}

Json dev_initialized(const core::ProjectRegistry& registry, const std::string& project_id) try {
  const auto project = registry.get_project(project_id);
  if (!project) throw std::runtime_error("项目不存在");
  return {{"initialized", files::exists(core::feature_list_path(project->path))}};
} catch (const std::exception& error) {
  return {{"initialized", false}, {"error", error.what()}};
}

}  // namespace

void mount_product_conversion(http::RouteGroup router, const core::ProjectRegistry& registry,
                              projects::PlanConversions& conversions) {
  router.get("/products/{project_id}/dev-initialized",
             [&](const Request& request) { return dev_initialized(registry, request.param("project_id")); });

  router.post("/products/{project_id}/generate-dev-requirements", [&](const Request& request) {
    const auto window_id = request.query("window_id");
    const projects::ConversionOptions options{.strategy = strategy_of(request),
                                              .window_id = window_id.value_or(""),
                                              .hint = request.query("hint").value_or("")};
    logger.info("生成开发需求: project={}, strategy={}, window_id={}", request.param("project_id"),
                to_string(options.strategy), json::display(window_id));
    return conversions.start(require_project(registry, request, ErrorShape::success_flag), options);
  });

  router.post("/products/{project_id}/cancel-dev-requirements",
              [&](const Request& request) { return conversions.cancel(request.param("project_id")); });
  router.get("/products/{project_id}/dev-requirements-result",
             [&](const Request& request) { return conversions.poll(request.param("project_id")); });
}

}  // namespace quorvin::api
