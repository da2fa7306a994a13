#include "workspace/guidance/guide_text.h"

#include <fmt/format.h>

#include "base/json_choice.h"
#include "base/text.h"

namespace quorvin::workspace {
namespace {

constexpr const char* BEHAVIOUR_RULES = R"(## 行为规范

### 先思考再动手
- 行动前先思考，写代码前先阅读现有文件
- 有不确定的地方先问，不要默默假设然后跑偏
- 存在多种理解时列出选项，不要自己悄悄挑一个
- 如果有更简单的方案，主动说出来

### 最小化实现
- 只实现被要求的功能，不加额外特性、配置项、抽象层
- 单次使用的逻辑不要抽象；三行重复好过一个过早的抽象
- 不要为不可能发生的场景加错误处理或兜底逻辑
- 保持方案简单直接

### 精准修改
- 只改与任务直接相关的代码，不要顺手重构、改注释、调格式
- 优先编辑而非重写整个文件
- 匹配现有代码风格，发现无关问题提一句即可，不要动手改
- 自己改动产生的孤儿代码要清理，已有的不要动

### 目标驱动执行
- 修 bug：先写复现测试 → 修复 → 验证通过
- 加功能：先定义验收标准 → 实现 → 逐条验证
- 重构：确保前后测试全部通过
- 完成前先测试代码

### 效率
- 输出简洁，推理彻底，不要废话
- 不要重复阅读已经读过的文件
- 不要有奉承的开场白或结束语废话
- 用户指令始终优先)";

}  // namespace

SideCommands SideCommands::from(const Json& verification) {
  return {.workdir = json::first_set(verification, {"workdir"}),
          .dev = json::first_set(verification, {"dev_command"}),
          .build = json::first_set(verification, {"build_command"}),
          .test = json::first_set(verification, {"test_command"}),
          .lint = json::first_set(verification, {"command", "lint_command"})};
}

std::string combined(std::vector<std::string> names) {
  std::erase(names, "");
  return text::join(names, " + ");
}

void GuideText::paragraph(std::string_view text) {
  line(text);
  line();
}

void GuideText::bullet(std::string_view text) {
  line(fmt::format("- {}", text));
}

void GuideText::fact(std::string_view label, std::string_view value) {
  if (!value.empty()) bullet(fmt::format("{}: {}", label, value));
}

void GuideText::layout(std::string_view frontend_root, std::string_view backend_root) {
  paragraph("## 项目结构");
  fact("前端目录", frontend_root);
  fact("后端目录", backend_root);
  line();
}

void GuideText::commands(const std::optional<SideCommands>& frontend, const std::optional<SideCommands>& backend) {
  if (frontend || backend) paragraph("## 构建与验证命令");
  if (frontend) side("### 前端", *frontend, "npm install");
  if (backend) side("### 后端", *backend, "");
}

void GuideText::check_rules(const std::optional<SideCommands>& frontend) {
  if (frontend && !frontend->build.empty()) bullet("前端修改后确保 build 通过");
  bullet("每个功能完成后运行测试命令确认不引入回归");
  line();
}

void GuideText::behaviour_rules() {
  paragraph(BEHAVIOUR_RULES);
}

std::string GuideText::text() const {
  return text::join(lines_, "\n");
}

void GuideText::side(std::string_view heading, const SideCommands& commands, std::string_view install) {
  paragraph(heading);
  fact("工作目录", commands.workdir);
  fact("安装依赖", install);
  fact("开发服务器", commands.dev);
  fact("构建", commands.build);
  fact("测试", commands.test);
  fact("Lint", commands.lint);
  line();
}

}  // namespace quorvin::workspace
