#include "quality/fix_order.h"

#include "base/text.h"

namespace quorvin::quality {

FixOrder::FixOrder(std::string reported, const Json& analysis, std::string_view suggestion_key)
    : problem(std::move(reported)),
      root_cause(json::as_text(analysis).value_or(json::display(analysis, "root_cause"))),
      suggestion(json::display(analysis, suggestion_key)),
      affected_files(json::text(analysis, "affected_files",
                                text::join(json::texts(json::array(analysis, "affected_files")), ", "))) {}

std::vector<std::string> FixOrder::steps() const {
  return {"问题描述: " + problem, "根因分析: " + root_cause, "修复方案: " + suggestion, "涉及文件: " + affected_files};
}

}  // namespace quorvin::quality
