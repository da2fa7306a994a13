#pragma once

#include "agent/skills/skill_shelf.h"
#include "core/logging/logger.h"

namespace quorvin::agent {

constexpr core::Logger logger_of(SkillScope scope) {
  return core::Logger(scope == SkillScope::project ? "backend.api.project_skills" : "backend.api.skills");
}

}  // namespace quorvin::agent
