#pragma once

#include "agent/skills/skill_creator.h"
#include "http/router.h"

namespace quorvin::api {

void mount_skills(http::RouteGroup router, const agent::SkillLibrary& library, agent::SkillCreator& creator);

}  // namespace quorvin::api
