#include "api/features.h"

#include <fmt/format.h>

#include "api/project_lookup.h"
#include "pipeline/stores/features/feature_editor.h"

namespace quorvin::api {
namespace {

using http::Request;
using pipeline::FeatureId;

/// Answers a refused edit with {"error": text}.
http::Handler editing(http::Handler handler) {
  return [handler = std::move(handler)](const Request& request) {
    try {
      return handler(request);
    } catch (const pipeline::EditRefused& refused) {
      throw refusal(ErrorShape::error_field, refused.what(), 200);
    }
  };
}

pipeline::FeatureEditor editor_of(const core::ProjectRegistry& registry, const Request& request) {
  return pipeline::FeatureEditor(require_project(registry, request, ErrorShape::error_field).path);
}

Json with_counts(const pipeline::Features& features) {
  const std::int64_t completed = count_passing(features);
  return {{"ok", true},
          {"features", features},
          {"total", features.size()},
          {"completed", completed},
          {"pending", std::ssize(features) - completed}};
}

}  // namespace

void mount_features(http::RouteGroup router, const core::ProjectRegistry& registry, pipeline::EventBus& bus) {
  const auto update_description = [&](const Request& request) {
    const auto id = request.param<FeatureId>("feature_id");
    const auto description = request.form().required<std::string>("description");
    const auto emit = [&](const Json& event) { bus.emit(request.param("project_id"), event); };
    return Json{{"ok", true}, {"feature", editor_of(registry, request).update_description(id, description, emit)}};
  };

  const auto complete = [&](const Request& request) {
    const auto id = request.param<FeatureId>("feature_id");
    request.optional_json();  // Checked, but of no effect.
    editor_of(registry, request).mark_complete(id);
    return Json{{"ok", true}, {"feature_id", id}, {"message", fmt::format("Feature #{} 已标记为完成", id)}};
  };

  const auto assign_milestone = [&](const Request& request) {
    const auto id = request.param<FeatureId>("feature_id");
    const auto domain = request.form().required<std::string>("milestone_domain");
    const Json old_domain = editor_of(registry, request).update_milestone_domain(id, domain);
    return Json{{"ok", true},
                {"feature_id", id},
                {"old_milestone_domain", old_domain},
                {"new_milestone_domain", domain},
                {"message", fmt::format("Feature #{} 已分配到里程碑 {}", id, domain)}};
  };

  const auto list = [&](const Request& request) { return with_counts(editor_of(registry, request).get_features()); };

  const auto remove = [&](const Request& request) {
    const auto id = request.param<FeatureId>("feature_id");
    return Json{{"ok", true}, {"deleted", editor_of(registry, request).delete_feature(id)}};
  };

  const auto insert = [&](const Request& request) {
    const auto anchor_id = request.param<FeatureId>("feature_id");
    const http::Fields body = request.json();
    const auto position = body.required<std::string>("position");
    const auto insertion = pipeline::Insertion::parse(position, body.required<std::string>("description"));
    return Json{{"ok", true}, {"feature", editor_of(registry, request).insert_feature(anchor_id, insertion)}};
  };

  router.post("/{project_id}/feature/{feature_id}/update-description", editing(update_description));
  router.post("/{project_id}/feature/{feature_id}/complete", editing(complete));
  router.patch("/{project_id}/feature/{feature_id}/milestone", editing(assign_milestone));
  router.get("/{project_id}/features", editing(list));
  router.del("/{project_id}/feature/{feature_id}", editing(remove));
  router.post("/{project_id}/feature/{feature_id}/insert", editing(insert));
}

}  // namespace quorvin::api
