#pragma once

#include <string_view>

#include "base/json.h"

// This layer's operations return the reply for the client, also when they refuse.
namespace quorvin::projects {

inline constexpr std::string_view NOT_CONFIGURED = "请先在设置中配置 API Key";
inline constexpr std::string_view UNKNOWN_PROJECT = "项目不存在";
inline constexpr std::string_view MISSING_FOLDER = "项目路径不存在";

inline Json refusal(std::string_view error) {
  return {{"error", error}};
}

inline Json failure(std::string_view error) {
  return {{"success", false}, {"error", error}};
}

}  // namespace quorvin::projects
