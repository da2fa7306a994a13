#pragma once

#include "quality/testing/cases/record_file.h"

namespace quorvin::quality {

inline constexpr const char* GROUPING_SYSTEM_PROMPT =
    "你是测试用例分类专家。根据用例的名称、描述和模块，将用例分配到最合适的分组。只输出 JSON，不要其他文字。";

std::string grouping_message(const Records& groups, const Records& cases);

}  // namespace quorvin::quality
