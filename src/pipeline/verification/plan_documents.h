#pragma once

#include <array>
#include <string>

#include "base/json.h"

// What the gates and the contracts both demand of project-meta.json and feature-list.json. Elsewhere these files are
// read tolerantly; here a fault is the very thing to report, so the readers throw std::runtime_error.
namespace quorvin::pipeline {

inline constexpr std::array REQUIRED_META_FIELDS = {"tech_stack", "directory_structure", "verification", "milestones"};
inline constexpr std::array REQUIRED_FEATURE_FIELDS = {"id",       "description", "steps", "category",
                                                       "priority", "depends_on",  "passes"};

/// Words that betray business logic, which the first milestone must not hold, and what it should hold.
inline constexpr std::array BUSINESS_KEYWORDS = {"登录",  "注册",     "认证", "auth",
                                                 "login", "register", "CRUD", "增删改查"};
inline constexpr std::string_view FIRST_MILESTONE_SCOPE =
    "Milestone 1 应仅包含：项目脚手架、依赖安装、健康检查、容器启动。";

/// Also throws for a file that isn't valid UTF-8.
std::string read_strict_text(const Path& file);
/// Throws json::ParseError for a text that is no JSON.
Json read_strict_json(const Path& file);
/// The project's description, which has to be an object.
Json read_strict_meta(const Path& project_dir);

/// "str", "int", "float", "bool", "NoneType", "dict" or "list".
std::string_view type_name(const Json& value);

/// The value itself; `what` names it in the error.
const Json& expect_object(const Json& value, std::string_view what);
/// The same for an array of objects. A value that is not set counts as an empty one.
const Json& expect_objects(const Json& value, std::string_view what);

inline const Json& milestones_of(const Json& meta) {
  return expect_objects(json::at(meta, "milestones"), "milestones");
}

inline const Json& smoke_tests_of(const Json& milestone) {
  return expect_objects(json::at(milestone, "smoke_tests"), "smoke_tests");
}

/// A feature's id as messages show it: "?" when it has none.
std::string displayed_id(const Json& feature);

}  // namespace quorvin::pipeline
