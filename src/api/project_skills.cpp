#include "api/project_skills.h"

#include "api/project_lookup.h"
#include "api/skill_routes.h"
#include "base/files.h"

namespace quorvin::api {
namespace {

using agent::IfPresent;
using agent::SkillShelf;
using http::Request;

Json list_skills(const SkillShelf& shelf) {
  fs::create_directories(shelf.dir());
  Json skills = Json::array();
  for (const Path& folder : files::list_folders(shelf.dir())) {
    skills.push_back({{"name", folder.filename()}, {"path", folder}, {"has_content", agent::has_skill_file(folder)}});
  }
  return skills;
}

}  // namespace

void mount_project_skills(http::RouteGroup router, const core::ProjectRegistry& registry,
                          const core::Deployment& deployment, const agent::SkillLibrary& library,
                          agent::SkillCreator& creator) {
  const auto shelf_of = [&registry](const Request& request) {
    return SkillShelf::of_project(require_project(registry, request, ErrorShape::detail).path);
  };

  router.get("", [&, shelf_of](const Request& request) {
    const Json own = list_skills(shelf_of(request));
    return Json{{"project_skills", own}, {"global_skills", library.scan_all_skills()}};
  });

  router.post("/sync", [&, shelf_of](const Request& request) {
    const http::Fields body = request.json();
    const auto names = body.required<std::vector<std::string>>("skills");
    const IfPresent if_present =
        body.optional<bool>("overwrite").value_or(false) ? IfPresent::replace : IfPresent::keep;
    if (!deployment.enable_project_skills()) throw http::Error(400, "当前模式不支持项目级 skills 同步");
    const auto [synced, skipped, errors] = shelf_of(request).sync(library, names, if_present, request.stop);
    return Json{{"success", true}, {"synced", synced}, {"skipped", skipped}, {"errors", errors}};
  });

  router.get("/{skill_name}", [shelf_of](const Request& request) {
    return read_skill({shelf_of(request).dir()}, request.param("skill_name"));
  });

  router.post("/{skill_name}", [&, shelf_of](const Request& request) {
    const auto content = request.json().required<std::string>("content");
    if (!deployment.enable_project_skills()) throw http::Error(400, "当前模式不支持编辑项目级 skills");
    return write_skill(shelf_of(request), request.param("skill_name"), content, request.stop);
  });

  router.del("/{skill_name}", [shelf_of](const Request& request) {
    return delete_skill(shelf_of(request), request.param("skill_name"), request.stop);
  });

  router.get("/{skill_name}/export", [shelf_of](const Request& request) {
    return export_skill({shelf_of(request).dir()}, request.param("skill_name"));
  });

  mount_skill_additions(router, agent::SkillScope::project, shelf_of, creator);
}

}  // namespace quorvin::api
