#include "api/skills.h"

#include "api/skill_routes.h"

namespace quorvin::api {

using agent::SkillShelf;
using http::Request;

void mount_skills(http::RouteGroup router, const agent::SkillLibrary& library, agent::SkillCreator& creator) {
  router.get("", [&](const Request&) { return Json{{"skills", library.scan_all_skills()}}; });

  router.get("/{skill_name}", [&](const Request& request) {
    return read_skill({library.templates_dir(), library.user_dir()}, request.param("skill_name"));
  });

  router.post("/{skill_name}", [&](const Request& request) {
    const auto content = request.json().required<std::string>("content");
    return write_skill(SkillShelf::of_user(library), request.param("skill_name"), content, request.stop);
  });

  router.del("/{skill_name}", [&](const Request& request) {
    const std::string name = request.param("skill_name");
    const SkillShelf shelf = SkillShelf::of_user(library);
    if (!shelf.holds(name) && agent::find_skill({library.templates_dir()}, name)) {
      throw http::Error(403, "内置 Skill 不可删除");
    }
    return delete_skill(shelf, name, request.stop);
  });

  const std::vector<Path> own_copy_first = {library.user_dir(), library.templates_dir()};
  router.get("/{skill_name}/export",
             [=](const Request& request) { return export_skill(own_copy_first, request.param("skill_name")); });
  // Otherwise this would ask for the status of a creation.
  router.get("/create/export", [=](const Request&) { return export_skill(own_copy_first, "create"); });

  const auto shelf_of = [&](const Request&) { return SkillShelf::of_user(library); };
  mount_skill_additions(router, agent::SkillScope::user, shelf_of, creator);
}

}  // namespace quorvin::api
