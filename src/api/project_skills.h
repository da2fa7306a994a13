#pragma once

#include "agent/skills/skill_creator.h"
#include "core/projects/registry.h"
#include "core/settings/deployment.h"
#include "http/router.h"

namespace quorvin::api {

void mount_project_skills(http::RouteGroup router, const core::ProjectRegistry& registry,
                          const core::Deployment& deployment, const agent::SkillLibrary& library,
                          agent::SkillCreator& creator);

}  // namespace quorvin::api
