#include "quality/testing/runs/failure_analysis.h"

#include <fmt/format.h>

#include <span>

#include "base/regex.h"
#include "base/text.h"
#include "pipeline/stores/features/feature_list.h"

namespace quorvin::quality {
namespace {

constexpr std::size_t MAX_AFFECTED_FILES = 5;
constexpr std::size_t MAX_QUOTED_ERROR = 100;

constexpr std::string_view IMPORT_FAILURE = "ImportError|ModuleNotFoundError";

/// In each table the first rule holds whose pattern is found in the error.
struct Rule {
  std::string_view pattern;
  std::string_view verdict;
};

constexpr Rule ROOT_CAUSES[] = {
    {"AssertionError", "断言失败，实际结果与预期不符"},
    {"AttributeError", "属性或方法不存在"},
    {"TypeError", "类型错误，参数类型不匹配"},
    {"ValueError", "值错误，参数值不合法"},
    {IMPORT_FAILURE, "模块导入失败，依赖缺失"},
    {"KeyError", "字典键不存在"},
    {"IndexError", "列表索引越界"},
    {"(?i)timeout", "操作超时"},
};

constexpr Rule SUGGESTIONS[] = {
    {"AssertionError", "1. 检查测试的预期值是否正确\n2. 验证被测试代码的实现逻辑\n3. 确认测试数据是否符合预期"},
    {"AttributeError", "1. 检查对象是否正确初始化\n2. 确认属性或方法名称拼写正确\n3. 验证对象类型是否符合预期"},
    {IMPORT_FAILURE, "1. 检查依赖是否已安装\n2. 确认模块路径是否正确\n3. 验证 Python 环境配置"},
    {"TypeError", "1. 检查函数参数类型\n2. 确认参数数量是否正确\n3. 验证返回值类型"},
};
constexpr std::string_view GENERAL_SUGGESTION = "1. 查看完整的错误堆栈\n2. 检查相关代码逻辑\n3. 验证测试环境配置";

constexpr std::string_view FIX_DESCRIPTION = R"(修复测试失败: {}

**根本原因**: {}

**受影响文件**:
{}

**修复建议**:
{}
)";

std::string verdict_on(std::string_view error, std::span<const Rule> rules, std::string_view otherwise) {
  for (const auto& [pattern, verdict] : rules) {
    if (Regex(pattern).found_in(error)) return std::string(verdict);
  }
  return std::string(otherwise);
}

std::vector<std::string> affected_files(const Json& test) {
  static const Regex FRAME(R"re(File "([^"]+\.py)")re");
  std::vector<std::string> files;
  if (json::is_set(test, "file")) files.push_back(json::display(test, "file"));
  for (const Regex::Match& frame : FRAME.find_all(json::text(test, "stack_trace"))) {
    if (files.size() == MAX_AFFECTED_FILES) break;
    if (!frame[1].starts_with('/') && !text::is_one_of(frame[1], files)) files.push_back(frame[1]);
  }
  return files;
}

pipeline::Feature fix_feature(pipeline::FeatureId id, const Json& test) {
  const std::string name = json::display(test, "name");
  const FailureAnalysis analysis = analyze_test_failure(test);
  std::vector<std::string> file_lines;
  for (const std::string& file : analysis.affected_files) file_lines.push_back("- " + file);
  return pipeline::Feature({{"id", id},
                            {"description", fmt::format(FIX_DESCRIPTION, name, analysis.root_cause,
                                                        text::join(file_lines, "\n"), analysis.fix_suggestion)},
                            {"passes", false},
                            {"priority", analysis.urgent ? 1 : 2},
                            {"status", "pending"},
                            {"type", "bug_fix"},
                            {"related_test", name},
                            {"ai_analysis", analysis}});
}

}  // namespace

void to_json(Json& json, const FailureAnalysis& analysis) {
  json = {{"root_cause", analysis.root_cause},
          {"affected_files", analysis.affected_files},
          {"fix_suggestion", analysis.fix_suggestion},
          {"priority", analysis.urgent ? "high" : "medium"}};
}

FailureAnalysis analyze_test_failure(const Json& test) {
  const std::string error = json::display(test, "error");
  return {.root_cause = verdict_on(error, ROOT_CAUSES, "测试失败: " + text::first(error, MAX_QUOTED_ERROR)),
          .affected_files = affected_files(test),
          .fix_suggestion = verdict_on(error, SUGGESTIONS, GENERAL_SUGGESTION),
          .urgent = text::contains_any(text::lower(error), {"crash", "fatal", "critical", "security"}) ||
                    Regex(IMPORT_FAILURE).found_in(error)};
}

pipeline::Features create_fix_features(const Path& project_dir, const std::vector<Json>& tests) {
  return pipeline::FeatureList::features_of(project_dir).update([&](pipeline::Features& features) {
    pipeline::Features created;
    for (const Json& test : tests) {
      created.push_back(fix_feature(pipeline::next_feature_id(features), test));
      features.push_back(created.back());
    }
    return created;
  });
}

}  // namespace quorvin::quality
