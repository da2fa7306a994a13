#include "agent/mcp/mcp_templates.h"

#include <algorithm>

#include "agent/mcp/mcp_settings.h"
#include "base/files.h"
#include "base/regex.h"
#include "base/store.h"
#include "base/text.h"
#include "os/environment.h"

namespace quorvin::agent {
namespace {

constexpr std::size_t MAX_DESCRIPTION_LENGTH = 120;

Json npx(const std::vector<std::string>& args) {
  return {{"command", "npx"}, {"args", args}};
}

Json remote(const char* url, const char* authorization = nullptr) {
  Json config = {{"type", "http"}, {"url", url}};
  if (authorization) config["headers"] = {{"Authorization", authorization}};
  return config;
}

std::vector<McpTemplate> builtin_templates() {
  return {
      {"filesystem", "文件系统访问 — 读取和修改项目文件", "基础工具", filesystem_server_config()},
      {"playwright", "浏览器自动化 — 截图、点击、表单填写、页面导航", "开发工具", npx({"@playwright/mcp@latest"})},
      {"context7", "文档搜索 — 搜索 npm/pypi 等库的最新文档", "开发工具", npx({"-y", "@upstash/context7-mcp"})},
      {"fetch", "HTTP 请求 — 抓取网页内容、调用 REST API", "基础工具",
       npx({"-y", "@modelcontextprotocol/server-fetch"})},
      {"memory", "持久记忆 — 跨会话保存和检索信息", "基础工具", npx({"-y", "@modelcontextprotocol/server-memory"})},
      {"github", "GitHub — PR、Issue、代码搜索、仓库管理", "项目管理",
       remote("https://api.githubcopilot.com/mcp/", "Bearer ${GITHUB_PERSONAL_ACCESS_TOKEN}")},
      {"gitlab", "GitLab — MR、Issue、Pipeline、仓库管理", "项目管理", remote("https://gitlab.com/api/v4/mcp")},
      {"linear", "Linear — 项目追踪、Issue 管理", "项目管理", remote("https://mcp.linear.app/mcp")},
      {"supabase", "Supabase — 数据库、Auth、Storage、Edge Functions", "数据库/后端",
       remote("https://mcp.supabase.com/mcp")},
      {"firebase", "Firebase — Firestore、Auth、Hosting、Cloud Functions", "数据库/后端",
       npx({"-y", "firebase-tools@latest", "mcp"})},
  };
}

/// Of each header and environment value, the first variable that it refers to.
std::vector<std::string> required_env(const Json& config) {
  static const Regex REFERENCE(R"(\$\{([^}]*)\})");
  std::vector<std::string> names;
  for (const char* section : {"headers", "env"}) {
    for (const Json& value : json::object(config, section)) {
      if (const auto reference = REFERENCE.search(json::as_text(value).value_or(""))) names.push_back((*reference)[1]);
    }
  }
  return names;
}

std::optional<std::string> check_command(const Json& config) {
  return mcp_server_type(config) == "stdio" ? json::as_text(json::at(config, "command")) : std::nullopt;
}

std::optional<std::string> why_unavailable(const Json& config) {
  if (const std::string command = check_command(config).value_or(""); !command.empty()) {
    if (!os::find_program(command)) return fmt::format("未检测到 {}，请安装对应运行时", command);
  } else if (config.contains("oauth")) {
    return "需要 OAuth 认证，请在 Claude CLI 中配置";
  }
  return std::nullopt;
}

std::string describe_plugin(const Path& plugin) {
  for (const std::string& line : text::lines(files::try_read_text(plugin / "README.md").value_or(""))) {
    const std::string trimmed = text::trim(line);
    if (!trimmed.empty() && !trimmed.starts_with('#')) return text::first(trimmed, MAX_DESCRIPTION_LENGTH);
  }
  return "";
}

void add_plugin_templates(const Path& plugin, std::vector<McpTemplate>& templates) {
  const Json document = JsonStore(plugin / ".mcp.json", Json::object(), JsonStore::IfDamaged::read_empty).load();
  const Json& wrapped = json::at(document, "mcpServers");
  const std::string description = describe_plugin(plugin);
  for (const auto& [name, config] : (wrapped.is_object() ? wrapped : document).items()) {
    if (!config.is_object()) continue;
    templates.push_back(
        {name, description.empty() ? name : description, "Marketplace", config, McpTemplate::Source::marketplace});
  }
}

std::vector<McpTemplate> scan_marketplace_mcp() {
  std::vector<McpTemplate> templates;
  for (const Path& marketplace : files::list_folders(os::home_dir() / ".claude" / "plugins" / "marketplaces")) {
    for (const Path& plugin : files::list_folders(marketplace / "external_plugins"))
      add_plugin_templates(plugin, templates);
  }
  return templates;
}

}  // namespace

void to_json(Json& json, const McpTemplate& server) {
  json = {{"name", server.name},
          {"description", server.description},
          {"category", server.category},
          {"type", mcp_server_type(server.config)},
          {"config", server.config},
          {"required_env", required_env(server.config)},
          {"check_command", check_command(server.config)},
          {"source", server.source == McpTemplate::Source::builtin ? "builtin" : "marketplace"}};
  if (server.config.contains("oauth")) json["oauth"] = true;
  json["available"] = !server.unavailable_reason;
  if (server.unavailable_reason) json["unavailable_reason"] = *server.unavailable_reason;
}

Json filesystem_server_config() {
  return npx({"-y", "@modelcontextprotocol/server-filesystem", PROJECT_PATH_PLACEHOLDER});
}

std::vector<McpTemplate> get_all_templates() {
  const std::vector<McpTemplate> builtin = builtin_templates();
  std::vector<McpTemplate> templates = builtin;
  for (McpTemplate& offered : scan_marketplace_mcp()) {
    if (std::ranges::count(builtin, offered.name, &McpTemplate::name) == 0) templates.push_back(std::move(offered));
  }
  for (McpTemplate& server : templates) server.unavailable_reason = why_unavailable(server.config);
  return templates;
}

}  // namespace quorvin::agent
