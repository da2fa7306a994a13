#include "api/providers.h"

#include "api/project_lookup.h"
#include "core/providers/connection_check.h"
#include "core/providers/schemas.h"

namespace quorvin::api {
namespace {

using http::Request;

Json form_of(const http::Fields& body) {
  const auto form = body.optional<http::Fields>("config");
  return form ? form->raw() : Json::object();
}

/// A route that changes the instances. `change` may add to the reply, and what it refuses is told with status 200.
http::Handler changing(std::function<void(const Request&, Json& reply)> change) {
  return [change = std::move(change)](const Request& request) {
    try {
      Json reply = {{"ok", true}};
      change(request, reply);
      return reply;
    } catch (const std::invalid_argument& error) {
      throw refusal(ErrorShape::ok_flag, error.what(), 200);
    }
  };
}

}  // namespace

void mount_providers(http::RouteGroup router, core::Config& config) {
  router.get("/provider-schemas", [](const Request&) { return core::load_provider_schemas(); });

  router.get("/provider-instances", [&](const Request&) {
    return Json{{"instances", core::get_all_provider_instances(config)}};
  });

  router.post("/provider-instances", changing([&](const Request& request, Json& reply) {
                const auto body = request.json();
                const std::string type = json::is_set(body.raw(), "type") ? json::display(body.raw(), "type") : "";
                const std::string id = core::add_provider_instance(config, type, form_of(body));
                reply["id"] = id;
              }));

  router.put("/provider-instances/{instance_id}", changing([&](const Request& request, Json&) {
               core::update_provider_instance(config, request.param("instance_id"), form_of(request.json()));
             }));

  router.del("/provider-instances/{instance_id}", changing([&](const Request& request, Json&) {
               core::delete_provider_instance(config, request.param("instance_id"));
             }));

  router.post("/provider-instances/{instance_id}/switch", changing([&](const Request& request, Json&) {
                const std::string id = request.param("instance_id");
                if (!core::get_provider_config_by_id(config, id)) throw std::invalid_argument("实例不存在");
                core::switch_provider_instance(config, id);
              }));

  router.post("/provider-instances/{instance_id}/test", [&](const Request& request) {
    return core::test_provider_connection(config, request.param("instance_id"), {.stop = request.stop});
  });
}

}  // namespace quorvin::api
