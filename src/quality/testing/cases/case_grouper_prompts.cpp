#include "quality/testing/cases/case_grouper_prompts.h"

#include <fmt/format.h>

#include "base/text.h"

namespace quorvin::quality {
namespace {

constexpr std::string_view GROUPING_MESSAGE = R"(## 现有分组
{}

## 待分组的用例
{}

请分析每个用例，将其分配到最合适的现有分组；如果没有合适的分组，请建议一个新分组。

直接返回：
{{"assignments": [
  {{"case_id": "TC001", "group_id": "GRP001", "reason": "该用例验证登录流程，属于此分组"}},
  {{"case_id": "TC002", "group_id": "new", "group_name": "新分组名称", "group_description": "新分组描述", "reason": "现有分组都不合适"}}
]}}

注意：
- 分配到现有分组时，使用该分组的 group_id
- 需要新分组时，group_id 填 "new"，并提供 group_name 和 group_description
- 每个分配都要给出 reason)";

}  // namespace

std::string grouping_message(const Records& groups, const Records& cases) {
  std::vector<std::string> group_lines;
  for (const Json& group : groups) {
    group_lines.push_back(fmt::format("- {}: {} - {}", json::display(group, "id"), json::display(group, "name"),
                                      json::display(group, "description")));
  }
  std::vector<std::string> case_lines;
  for (const Json& test_case : cases) {
    case_lines.push_back(fmt::format("- {}: {} (模块: {}, 描述: {})", json::display(test_case, "id"),
                                     json::display(test_case, "name"), json::display(test_case, "module", "未知"),
                                     json::display(test_case, "description")));
  }
  return fmt::format(GROUPING_MESSAGE, groups.empty() ? "暂无分组" : text::join(group_lines, "\n"),
                     text::join(case_lines, "\n"));
}

}  // namespace quorvin::quality
