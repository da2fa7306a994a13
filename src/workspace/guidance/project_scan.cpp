#include "workspace/guidance/project_scan.h"

#include <algorithm>

#include "base/json_choice.h"
#include "base/text.h"
#include "core/logging/logger.h"

namespace quorvin::workspace {
namespace {

constexpr core::Logger logger("backend.utils.claude_md_generator");

constexpr std::size_t DESCRIPTION_LINES = 2;

/// A word in a project's files, and the technology that it gives away.
struct Sign {
  std::string_view word;
  std::string_view technology;
};

const std::vector<Sign> FRONTEND_FRAMEWORKS = {{"react", "React"}, {"vue", "Vue"}, {"@angular/core", "Angular"}};
const std::vector<Sign> BUILD_TOOLS = {{"vite", "Vite"}, {"webpack", "Webpack"}};
const std::vector<Sign> PYTHON_FRAMEWORKS = {{"fastapi", "FastAPI"}, {"django", "Django"}, {"flask", "Flask"}};
const std::vector<Sign> DATABASES = {
    {"postgres", "PostgreSQL"}, {"mysql", "MySQL"}, {"mongodb", "MongoDB"}, {"redis", "Redis"}, {"sqlite", "SQLite"}};

std::string first_sign(const std::vector<Sign>& signs, const auto& is_present) {
  const auto sign = std::ranges::find_if(signs, is_present, &Sign::word);
  return std::string(sign == signs.end() ? "" : sign->technology);
}

std::string first_mentioned(const std::vector<Sign>& signs, std::string_view content) {
  return first_sign(signs, [&](std::string_view word) { return text::contains(content, word); });
}

/// Empty when there is none.
std::string first_entry(const Path& folder, std::initializer_list<const char*> names, bool (&fits)(const Path&)) {
  const auto* name = std::ranges::find_if(names, [&](const char* candidate) { return fits(folder / candidate); });
  return name == names.end() ? "" : *name;
}

std::string opening_of(std::string_view readme) {
  std::vector<std::string> opening;
  for (const std::string& raw : text::lines(readme)) {
    const std::string line = text::trim(raw);
    if (!line.empty() && !line.starts_with('#') && !line.starts_with('!')) opening.push_back(line);
    if (opening.size() == DESCRIPTION_LINES) break;
  }
  return text::join(opening, " ");
}

std::string description_of(const Path& project_dir) {
  for (const Path& readme : {project_dir / "README.md", project_dir / "readme.md"}) {
    try {
      if (files::exists(readme)) return opening_of(files::read_text(readme));
    } catch (const std::system_error& error) {
      logger.debug("Failed to read {}: {}", readme, error.what());
    }
  }
  const auto is_readme = [](const Path& entry) { return text::lower(to_utf8(entry.filename())) == "readme.md"; };
  return std::ranges::any_of(files::list(project_dir), is_readme) ? "" : "已有项目，已导入到系统管理。";
}

/// Null when there is none that parses.
Json read_package(const Path& project_dir) {
  const std::string name =
      first_entry(project_dir, {"package.json", "frontend/package.json", "client/package.json"}, files::exists);
  if (name.empty()) return nullptr;
  try {
    return json::parse(os::read_file(project_dir / name));
  } catch (const std::runtime_error& error) {
    logger.debug("Failed to parse {}: {}", name, error.what());
    return nullptr;
  }
}

std::string frontend_stack_of(const Json& package) {
  Json dependencies = json::object(package, "dependencies");
  dependencies.update(json::object(package, "devDependencies"));
  const auto is_dependency = [&](std::string_view name) { return dependencies.contains(name); };
  const bool has_vite_plugin = text::contains(json::compact(dependencies), "@vitejs/plugin");
  return combined({first_sign(FRONTEND_FRAMEWORKS, is_dependency),
                   has_vite_plugin ? "Vite" : first_sign(BUILD_TOOLS, is_dependency),
                   is_dependency("typescript") ? "TypeScript" : "JavaScript"});
}

SideCommands frontend_commands_of(const Json& package) {
  const Json& scripts = json::object(package, "scripts");
  return {.dev = json::first_set(scripts, {"dev", "dev:dev"}),
          .build = json::first_set(scripts, {"build"}),
          .test = json::first_set(scripts, {"test"}),
          .lint = json::first_set(scripts, {"lint", "lint:fix"})};
}

std::string backend_stack_of(const Path& project_dir) {
  std::string framework, language;
  if (const auto name = first_entry(project_dir, {"pyproject.toml", "requirements.txt"}, files::exists); name != "") {
    language = "Python";
    framework = first_mentioned(PYTHON_FRAMEWORKS, files::try_read_text(project_dir / name).value_or(""));
  }
  if (files::exists(project_dir / "go.mod")) framework = language = "Go";
  if (const auto pom = files::try_read_text(project_dir / "pom.xml")) {
    language = "Java";
    if (text::contains(*pom, "spring-boot")) framework = "Spring Boot";
  }
  return combined({framework, language});
}

std::optional<SideCommands> backend_commands_of(const Path& project_dir) {
  const std::string manifest = files::try_read_text(project_dir / "pyproject.toml").value_or("");
  if (!text::contains_any(manifest, {"fastapi", "pytest"})) return std::nullopt;
  return SideCommands{.dev = text::contains(manifest, "fastapi") ? "python -m uvicorn" : "",
                      .test = text::contains(manifest, "pytest") ? "pytest" : ""};
}

/// The environment files have the last word over the compose files.
std::string database_of(const Path& project_dir) {
  for (const char* name : {".env.example", ".env", "docker-compose.yaml", "docker-compose.yml"}) {
    const std::string content = text::lower(files::try_read_text(project_dir / name).value_or(""));
    if (std::string database = first_mentioned(DATABASES, content); !database.empty()) return database;
  }
  return "";
}

}  // namespace

ProjectScan ProjectScan::of(const Path& project_dir) {
  ProjectScan scan{
      .description = description_of(project_dir),
      .backend_stack = backend_stack_of(project_dir),
      .database = database_of(project_dir),
      .frontend_root = first_entry(project_dir, {"frontend", "client", "app", "src", "web"}, files::is_folder),
      .backend_root = first_entry(project_dir, {"backend", "server", "api"}, files::is_folder),
      .backend_commands = backend_commands_of(project_dir)};
  if (const Json package = read_package(project_dir); package.is_object()) {
    scan.frontend_stack = frontend_stack_of(package);
    scan.frontend_commands = frontend_commands_of(package);
  }
  return scan;
}

}  // namespace quorvin::workspace
