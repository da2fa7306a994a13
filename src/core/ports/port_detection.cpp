#include "core/ports/port_detection.h"

#include <array>

#include "base/regex.h"
#include "core/ports/allocation.h"
#include "core/ports/port_logger.h"

namespace quorvin::core {
namespace {

constexpr int LOWEST_UNPRIVILEGED_PORT = 1024;

using Port = std::optional<int>;

Port usable_port(std::string_view digits) {
  const Port port = parse_port(digits);
  return port >= LOWEST_UNPRIVILEGED_PORT ? port : std::nullopt;
}

/// Only the first match counts; the port is the pattern's one group.
Port search(const Regex& pattern, std::string_view content) {
  const auto match = pattern.search(content);
  return match ? usable_port((*match)[1]) : std::nullopt;
}

Port search_files(const Regex& pattern, const Path& folder, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const Port port = search(pattern, files::try_read_text(folder / name).value_or(""))) return port;
  }
  return std::nullopt;
}

const char* existing_or(const Path& folder, const char* name, const char* otherwise) {
  return files::exists(folder / name) ? name : otherwise;
}

Port from_env_files(const Path& project_dir) {
  static const Regex VARIABLE(R"((?m)^(?:PORT|SERVER_PORT|APP_PORT|VITE_PORT|NEXT_PORT|REACT_APP_PORT)=(\d+))");
  return search_files(VARIABLE, project_dir,
                      {".env", ".env.local", ".env.development", ".env.production", ".env.prod"});
}

Port from_package_scripts(const Path& project_dir) {
  static const Regex OPTION(R"((?:--port|-p|--listen)\s+(\d+))");
  try {
    const Json package = json::parse(files::try_read_text(project_dir / "package.json").value_or("{}"));
    for (const char* script : {"dev", "start", "serve", "develop"}) {
      if (const Port port = search(OPTION, json::text(json::at(package, "scripts"), script))) return port;
    }
  } catch (const json::ParseError& error) {
    port_logger.debug("package.json parse failed for port detection: {}", error.what());
  }
  return std::nullopt;
}

Port from_vite(const Path& project_dir) {
  static const Regex SETTING(R"(port:\s*(\d+))");
  return search_files(SETTING, project_dir, {"vite.config.ts", "vite.config.js", "vite.config.mts", "vite.config.mjs"});
}

Port from_vue(const Path& project_dir) {
  static const Regex SETTING(R"(port[:\s]*(\d+))");
  return search_files(SETTING, project_dir, {"vue.config.js"});
}

Port from_angular(const Path& project_dir) {
  try {
    const Json workspace = json::parse(files::try_read_text(project_dir / "angular.json").value_or("{}"));
    for (const Json& project : json::object(workspace, "projects")) {
      const Json& options = json::at(project, {"architect", "serve", "options"});
      if (const Port port = usable_port(json::display(options, "port"))) return port;
    }
  } catch (const json::ParseError& error) {
    port_logger.debug("angular.json parse failed: {}", error.what());
  }
  return std::nullopt;
}

Port from_next(const Path& project_dir) {
  static const Regex SETTING(R"(['"]?PORT['"]?\s*:\s*(\d+))");
  return search_files(SETTING, project_dir, {existing_or(project_dir, "next.config.js", "next.config.mjs")});
}

Port from_spring(const Path& project_dir) {
  static const Regex PROPERTY(R"(server\.port\s*=\s*(\d+))");
  static const Regex YAML_SETTING(R"(server:\s*\n\s*port:\s*(\d+))");
  const Path resources = project_dir / "src/main/resources";
  const Port port = search_files(PROPERTY, resources, {"application.properties"});
  return port ? port : search_files(YAML_SETTING, resources, {"application.yml"});
}

/// Anywhere in the tree; a folder comes before those in it.
Port from_python_settings(const Path& folder) {
  static const Regex SETTING(R"(PORT\s*=\s*(\d+))");
  if (const Port port = search_files(SETTING, folder, {"settings.py"})) return port;
  for (const Path& subfolder : files::list_folders(folder)) {
    if (std::error_code ignored; fs::is_symlink(subfolder, ignored)) continue;
    if (const Port port = from_python_settings(subfolder)) return port;
  }
  return std::nullopt;
}

Port from_python_app(const Path& project_dir) {
  static const Regex RUN_CALL(R"(app\.run\([^)]*port\s*=\s*(\d+))");
  return search_files(RUN_CALL, project_dir, {existing_or(project_dir, "app.py", "main.py")});
}

Port from_go(const Path& project_dir) {
  // An address with a host counts only in a call that listens: elsewhere it is usually a database's.
  static const Regex LISTEN_ADDRESS(
      R"re((?:(?:Listen\w*|Run|Start)\((?:"tcp",\s*)?"[\w.]*|"(?:0\.0\.0\.0)?):(\d+)")re");
  static const Regex FLAG_DEFAULT(R"(flag\.Int\(['"]port['"]\s*,\s*(\d+))");
  const Port port = search_files(LISTEN_ADDRESS, project_dir, {"main.go"});
  return port ? port : search_files(FLAG_DEFAULT, project_dir, {"main.go"});
}

Port from_node_server(const Path& project_dir) {
  static const Regex LISTEN_CALL(R"(app\.listen\s*\(\s*(?:\(?\s*process\.env\.\w+\s*\)?\s*\|\|\s*)?(\d+))");
  return search_files(LISTEN_CALL, project_dir, {"index.js", "server.js"});
}

constexpr std::array DETECTORS = {
    from_env_files, from_package_scripts, from_vite,       from_vue, from_angular,    from_next,
    from_spring,    from_python_settings, from_python_app, from_go,  from_node_server};

}  // namespace

std::optional<int> detect_project_port(const Path& project_dir) {
  for (const auto detect : DETECTORS) {
    if (const Port port = detect(project_dir)) return port;
  }
  return std::nullopt;
}

}  // namespace quorvin::core
