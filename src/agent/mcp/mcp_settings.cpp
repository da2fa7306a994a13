#include "agent/mcp/mcp_settings.h"

#include <set>

#include "base/store.h"
#include "base/text.h"
#include "core/settings/cli_settings.h"

namespace quorvin::agent {
namespace {

constexpr const char* SERVERS = "mcpServers";

Json read_servers(const Path& file) {
  try {
    const Json settings = core::read_cli_settings(file);
    return json::object(settings, SERVERS);
  } catch (const std::runtime_error&) {
    return Json::object();
  }
}

void change_servers(const Path& file, os::Access access, const std::function<void(Json&)>& change) {
  try {
    core::update_cli_settings(
        file, [&](Json& settings) { change(json::ensure_object(settings, SERVERS)); }, access);
  } catch (const json::ParseError&) {
    throw UnparseableSettings(file);
  }
}

void merge_env(const Path& local_file, const std::string& name, const Json& env) {
  // The CLI makes this file too, and readable by all.
  change_servers(local_file, os::Access::secret,
                 [&](Json& servers) { json::ensure_object(json::ensure_object(servers, name), "env").update(env); });
}

bool remove_from(const Path& file, const std::string& name) {
  const auto lock = lock_file(file);
  if (!read_servers(file).contains(name)) return false;
  change_servers(file, os::Access::owner_only, [&](Json& servers) { servers.erase(name); });
  return true;
}

}  // namespace

std::string mcp_server_type(const Json& entry) {
  const std::string type = json::text(entry, "type", "stdio");
  return entry.contains("command") && !text::is_one_of(type, {"http", "sse"}) ? "stdio" : type;
}

McpSettings::McpSettings(const Path& root, os::Access access)
    : settings_file_(root / ".claude" / "settings.json"),
      local_settings_file_(root / ".claude" / "settings.local.json"),
      access_(access) {}

McpSettings McpSettings::of_user() {
  return {os::home_dir(), os::Access::owner_only};  // The model's token goes into the same file.
}

McpSettings McpSettings::of_project(const Path& project_dir) {
  return {project_dir, os::Access::usual};
}

Json McpSettings::list() const {
  const Json shared = read_servers(settings_file_);
  const Json local = read_servers(local_settings_file_);
  std::set<std::string> names;
  for (const auto& server : shared.items()) names.insert(server.key());
  for (const auto& server : local.items()) names.insert(server.key());

  Json servers = Json::array();
  for (const std::string& name : names) {
    Json merged = json::object(shared, name);
    merged.update(json::object(local, name));
    servers.push_back({{"name", name},
                       {"config", json::value_or(shared, name, Json::object())},
                       {"type", mcp_server_type(merged)},
                       {"has_local_config", local.contains(name)}});
  }
  return servers;
}

McpSettings::Outcome McpSettings::add(const std::string& name, const Json& config, const Json& env) const {
  Outcome outcome = Outcome::added;
  change_servers(settings_file_, access_, [&](Json& servers) {
    if (servers.contains(name)) outcome = Outcome::updated;
    servers[name] = config;
    // From within, so that neither file is written before both have been parsed.
    if (!env.empty()) merge_env(local_settings_file_, name, env);
  });
  return outcome;
}

bool McpSettings::remove(const std::string& name) const {
  const bool was_shared = remove_from(settings_file_, name);
  const bool was_local = remove_from(local_settings_file_, name);
  return was_shared || was_local;
}

}  // namespace quorvin::agent
