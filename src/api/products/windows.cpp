#include "api/products/products.h"
#include "api/project_lookup.h"
#include "workspace/product/stages.h"

namespace quorvin::api {
namespace {

using http::Request;

struct ChatRoutes {
  const char* prefix;
  const char* module;
  const char* task_type;
};

constexpr ChatRoutes CHATS[] = {{"/products/{project_id}", chat::PRODUCT_MODULE, "product"},
                                {"/assistant/{project_id}", chat::ASSISTANT_MODULE, "assistant"}};

void mount_windows(http::RouteGroup& router, const ChatRoutes& routes, const core::ProjectRegistry& registry,
                   chat::WindowManager& windows) {
  const std::string all = routes.prefix + std::string("/windows");
  const std::string one = all + "/{window_id}";
  const auto chat_of = [&registry, module = routes.module](const Request& request) {
    return chat::Chat(require_project(registry, request, ErrorShape::error_field), module);
  };

  router.get(all, [chat_of, &windows](const Request& request) {
    const chat::Chat chat = chat_of(request);
    chat.store().migrate_if_needed();
    return windows.list_windows(chat);
  });
  router.post(all, [chat_of](const Request& request) {
    return chat_of(request).store().create_window(request.query("title").value_or(""));
  });
  router.del(one, [chat_of, &windows](const Request& request) {
    windows.delete_window({chat_of(request), request.param("window_id")});
    return Json{{"success", true}};
  });
  router.patch(one, [chat_of](const Request& request) {
    const auto title = request.json().required<std::string>("title");
    return Json{{"success", chat_of(request).store().rename_window(request.param("window_id"), title)}};
  });
  router.get(one + "/conversations", [chat_of](const Request& request) {
    return Json{{"conversations", chat_of(request).store().load_conversations(request.param("window_id"))}};
  });
}

workspace::ProductStages stages_of(const core::ProjectRegistry& registry, const Request& request) {
  return {require_project(registry, request, ErrorShape::error_field).path, request.param("window_id")};
}

/// `change` returns the stages' new data.
http::Handler changing_stages(std::function<Json(const Request&)> change) {
  return [change = std::move(change)](const Request& request) {
    try {
      return Json{{"stages", change(request)}};
    } catch (const workspace::IllegalWindowId& refused) {
      throw refusal(ErrorShape::error_field, refused.what(), 200);
    } catch (const std::invalid_argument& unknown_stage) {
      throw http::Error(422, unknown_stage.what());
    }
  };
}

void mount_stages(http::RouteGroup& router, const core::ProjectRegistry& registry) {
  const auto set_current = [&](const Request& request) {
    const http::Fields body = request.json();
    return stages_of(registry, request).update_current_stage(json::at(body.raw(), "stage_id"));
  };
  const auto complete = [&](const Request& request) {
    const auto stage_id = request.param<std::int64_t>("stage_id");
    const auto outputs = request.optional_json().optional<std::vector<std::string>>("outputs");
    return stages_of(registry, request).complete_stage(stage_id, outputs.value_or(std::vector<std::string>()));
  };
  const auto reset = [&](const Request& request) { return stages_of(registry, request).reset_stages(); };

  const std::string stages = "/products/{project_id}/windows/{window_id}/stages";
  router.get(stages, [&](const Request& request) {
    return Json{{"stages", stages_of(registry, request).load_stages()}, {"stage_count", workspace::STAGE_COUNT}};
  });
  router.put(stages + "/current", changing_stages(set_current));
  router.post(stages + "/{stage_id}/complete", changing_stages(complete));
  router.post(stages + "/reset", changing_stages(reset));
}

}  // namespace

void mount_product_windows(http::RouteGroup router, const core::ProjectRegistry& registry,
                           chat::WindowManager& windows) {
  for (const ChatRoutes& routes : CHATS) mount_windows(router, routes, registry, windows);
  mount_stages(router, registry);
}

void mount_chat_status(http::RouteGroup router, const chat::WindowManager& windows, agent::CLITaskManager& tasks) {
  for (const ChatRoutes& routes : CHATS) {
    router.get(routes.prefix + std::string("/status"), [&](const Request& request) {
      const agent::TaskKey key{request.param("project_id"), routes.task_type};
      if (tasks.has_running_task(key)) {
        return Json{{"status", "processing"}, {"started_at", tasks.get_task_info(key).started_at}};
      }
      return Json{{"status", windows.is_processing(key.owner, routes.module) ? "processing" : "idle"}};
    });
  }
}

}  // namespace quorvin::api
