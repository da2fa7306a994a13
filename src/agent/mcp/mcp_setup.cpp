#include "agent/mcp/mcp_setup.h"

#include "agent/mcp/mcp_templates.h"
#include "base/files.h"
#include "base/store.h"
#include "base/text.h"

namespace quorvin::agent {
namespace {

constexpr std::string_view README = R"(# Claude MCP 配置

这个项目已配置 MCP (Model Context Protocol)，让 Claude AI 能够直接访问和操作项目文件。

## 什么是 MCP

MCP 是一个协议，让 AI 能够：
- 读取和修改项目文件
- 执行命令
- 访问项目 API
- 使用项目特定的工具

## 如何使用

### 1. 确保已安装 Claude CLI

```bash
claude --version
# 如未安装，请参阅 https://docs.anthropic.com/en/docs/claude-code
```

### 2. 在项目目录中使用 Claude

```bash
cd {project_path}

# 启动时会加载 .claude/settings.json
claude

# 示例请求：
# - 列出项目的目录结构
# - 解释入口文件的作用
# - 为这个模块补充单元测试
# - 找出并修复构建错误
```

### 3. 可用的 MCP Servers

#### Filesystem MCP

- **功能**: 读取和修改项目文件
- **命令**: 自动加载，无需手动配置

## 配置文件

MCP 配置位于 `.claude/settings.json`，包含：
- `mcpServers.filesystem`: 文件系统访问
- 其他项目特定的 MCP servers（如果有）

## 注意事项

1. **安全性**: MCP 让 AI 能够修改文件，请在使用前备份重要数据
2. **权限**: AI 只能访问项目目录内的文件
3. **版本控制**: 建议使用 Git 跟踪所有更改

## 更多信息

- [MCP 文档](https://modelcontextprotocol.io)
- [Claude CLI 文档](https://docs.anthropic.com/en/docs/claude-code)
)";

Json with_project_path(const Json& value, const std::string& project_path) {
  if (const auto original = json::as_text(value))
    return text::replace_all(*original, PROJECT_PATH_PLACEHOLDER, project_path);
  if (!value.is_structured()) return value;
  Json filled = value;
  for (Json& member : filled) member = with_project_path(member, project_path);
  return filled;
}

void ignore_cache_and_logs(const Path& gitignore) {
  const auto lock = lock_file(gitignore);
  if (text::contains(files::try_read_text(gitignore).value_or(""), ".claude/cache/")) return;
  os::append_to_file(gitignore, "\n# Claude MCP\n.claude/cache/\n.claude/logs/\n");
}

void ignore_local_settings(const Path& gitignore) {
  constexpr std::string_view LINE = ".claude/settings.local.json";
  const auto lock = lock_file(gitignore);
  const auto content = files::try_read_text(gitignore);
  if (content && text::contains(*content, LINE)) return;
  const bool in_mid_line = content && !content->ends_with('\n');
  os::append_to_file(gitignore, fmt::format("{}{}\n", in_mid_line ? "\n" : "", LINE));
}

}  // namespace

void initialize_project_mcp(const Path& project_dir, const McpSetupOptions& options) {
  const Path folder = fs::canonical(project_dir);
  add_project_mcp_server(folder, "filesystem", filesystem_server_config(), Json::object());
  if (options.create_readme) os::replace_file(folder / ".claude" / "README.md", README);
  if (options.update_gitignore) ignore_cache_and_logs(folder / ".gitignore");
}

McpSettings::Outcome add_project_mcp_server(const Path& project_dir, const std::string& name, const Json& config,
                                            const Json& env) {
  const auto outcome =
      McpSettings::of_project(project_dir).add(name, with_project_path(config, to_utf8(project_dir)), env);
  if (!env.empty()) ignore_local_settings(project_dir / ".gitignore");
  return outcome;
}

}  // namespace quorvin::agent
