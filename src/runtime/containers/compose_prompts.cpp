#include "runtime/containers/compose_prompts.h"

#include "base/text.h"
#include "core/locations.h"
#include "core/projects/project_meta.h"

namespace quorvin::runtime {
namespace {

constexpr const char* SKILL_FILE = ".claude/skills/dev/runtime-docker/SKILL.md";

constexpr const char* FALLBACK_SYSTEM_PROMPT =
    "你是一位本地运行时 Docker 工程师，负责分析项目结构并生成能在本地正确运行的 docker-compose.yml 和各服务 "
    "Dockerfile。";

constexpr const char* NO_ARCHITECTURE = "未找到 project-meta.json，请通过读取项目文件自行判断";

constexpr std::string_view TASK_MESSAGE = R"md(## 任务

为下面的项目生成 `docker-compose.yml` 和各服务的 Dockerfile，写入项目目录，并通过实际构建验证其正确性。

## 项目路径

{project}

## 架构设计（project-meta.json，必须遵守）

```json
{architecture}
```

> **重要**：
> - `tech_stack.database` 指定了数据库的类型和版本，docker-compose.yml 必须包含该数据库服务
> - 如果存在 `tech_stack.cache`，docker-compose.yml 必须包含该缓存服务
> - `structure.frontend_root` 和 `structure.backend_root` 决定 Dockerfile 和构建上下文的位置
> - 即使项目代码目前使用 SQLite 等嵌入式数据库，也以架构设计为准

## 已分配端口（宿主机端口，必须使用）

{ports}

## 工作流程

1. 读取项目的关键文件，了解框架和依赖：`structure` 所指目录中的 `package.json`、`go.mod`、`requirements.txt`、`pom.xml` 等，以及入口文件的前 80 行
2. 根据 `tech_stack` 选择基础镜像及其版本
3. 为每个应用服务编写 Dockerfile（数据库和 Redis 使用官方镜像，不需要 Dockerfile）
4. 编写 `docker-compose.yml`：应用服务用 bind mount 挂载各自的代码目录，便于开发和调试；数据库用 named volume 保存数据
5. 写完后执行 Phase 4.5 自检：用 Read 工具重新读取每个 Dockerfile，逐项核对
6. 运行 `docker compose -f {project}/docker-compose.yml config --quiet` 检查语法
7. 构建验证：运行 `docker compose -f {project}/docker-compose.yml build --no-cache`。如果失败，分析错误、修复 Dockerfile 后重试，最多 3 次
8. 启动验证：运行 `docker compose -f {project}/docker-compose.yml up -d`，等待 15 秒，再运行 `docker compose -f {project}/docker-compose.yml logs --tail=50` 和 `docker compose -f {project}/docker-compose.yml ps`。如果有容器退出或日志中有错误，判断原因是否在于容器配置。以下情况属于配置问题，必须修复、重新构建并重试：
   - `CGO_ENABLED=0` 与 "cgo to work" 同时出现：改为 `CGO_ENABLED=1`，并安装 C 编译依赖
   - "port already in use" 或 "bind: address already in use"：端口冲突
   - "no such file or directory" 或 "exec format error"：Dockerfile 中 COPY 或 CMD 的路径有误
   - 连接数据库时 "connection refused"：检查 compose 的 `depends_on` 和 `healthcheck` 配置

   纯业务逻辑错误（如缺少 API Key、外部服务不可达）不在你的职责范围内，跳过即可。验证成功后保持服务运行。修复过程中需要重新构建时，先运行 `docker compose down --rmi local`，再重新构建和启动
9. 最后输出一行 JSON，使用以下三种形式之一：
   - 已启动并正常运行：`{{"success": true, "services": ["service1", "service2"], "running": true}}`
   - 配置已生成，但项目代码有问题：`{{"success": true, "services": [...], "running": false, "code_issues": "简述"}}`
   - 失败：`{{"success": false, "error": "原因"}}`

## ⚠️ 关键约束

- 严格遵循 SKILL.md 中的 Dockerfile 模板，不要自行发挥
- 镜像版本必须与项目的配置文件一致（go.mod → golang，pom.xml → eclipse-temurin，.python-version → python）
- 架构优先：compose 的服务以 `tech_stack` 为准，其中声明的每个数据库和缓存都必须包含
- 构建验证和启动验证都不能跳过：构建通过不代表能够正常运行
)md";

}  // namespace

std::string compose_system_prompt() {
  return files::try_read_text(core::application_root() / SKILL_FILE).value_or(FALLBACK_SYSTEM_PROMPT);
}

std::string compose_task_message(const Path& project_dir, const Json& allocated_ports) {
  const std::string architecture = files::try_read_text(core::project_meta_path(project_dir)).value_or("");
  std::vector<std::string> ports;
  for (const auto& [service, port] : json::as_object(allocated_ports).items()) {
    ports.push_back(fmt::format("- {}: {}", service, json::display(port)));
  }
  return fmt::format(TASK_MESSAGE, fmt::arg("project", to_utf8(project_dir)),
                     fmt::arg("architecture", architecture.empty() ? NO_ARCHITECTURE : architecture),
                     fmt::arg("ports", text::join(ports, "\n")));
}

}  // namespace quorvin::runtime
