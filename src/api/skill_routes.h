#pragma once

#include "agent/skills/skill_creator.h"
#include "http/router.h"

// What the routers of the user's skills and of a project's have in common.
namespace quorvin::api {

/// The shelf that a request is about; may refuse it.
using ShelfLookup = std::function<agent::SkillShelf(const http::Request&)>;

/// The two imports, the creation and its status.
void mount_skill_additions(http::RouteGroup& router, agent::SkillScope scope, const ShelfLookup& shelf_of,
                           agent::SkillCreator& creator);

// The replies about one skill. `places` are the skills folders to look in, in that order.
Json read_skill(const std::vector<Path>& places, const std::string& name);
http::Response export_skill(const std::vector<Path>& places, const std::string& name);
Json write_skill(const agent::SkillShelf& shelf, const std::string& name, std::string_view content,
                 const std::stop_token& stop);
Json delete_skill(const agent::SkillShelf& shelf, const std::string& name, const std::stop_token& stop);

}  // namespace quorvin::api
