#include "core/projects/validation.h"

#include "base/regex.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "core/ports/allocation.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.tools.validator");

/// A step that runs this npm script; without a script, a disabled step.
Json npm_step(const std::optional<std::string>& script) {
  if (!script) return {{"enabled", false}};
  return {{"enabled", true}, {"command", {"npm", "run", *script}}};
}

Json browser_step(const std::optional<std::string>& url) {
  return {{"enabled", false}, {"url", url}, {"tests", Json::array()}};
}

std::optional<Path> first_existing(const Path& folder, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (files::exists(folder / name)) return folder / name;
  }
  return std::nullopt;
}

std::optional<Json> read_scripts(const Path& project_dir) {
  const auto file =
      first_existing(project_dir, {"package.json", "frontend/package.json", "app/package.json", "src/package.json"});
  if (!file) return std::nullopt;
  try {
    return std::optional<Json>(std::in_place, json::object(json::parse(os::read_file(*file)), "scripts"));
  } catch (const std::runtime_error& error) {
    logger.warning("Failed to parse package.json at {}: {}", *file, error.what());
    return std::nullopt;
  }
}

std::optional<std::string> first_script(const Json& scripts, std::initializer_list<const char*> names) {
  const auto found = std::ranges::find_if(names, [&](const char* name) { return scripts.contains(name); });
  return found == names.end() ? std::nullopt : std::optional<std::string>(*found);
}

std::optional<std::string> build_script(const Json& scripts) {
  if (auto script = first_script(scripts, {"build", "build:prod", "build:production"})) return script;
  if (text::contains_any(json::compact(scripts), {"vite build", "next build"})) return "build";
  return std::nullopt;
}

std::optional<std::string> vite_url(const Path& project_dir, const Json& scripts) {
  static const Regex CONFIGURED_PORT(R"(port['"]?\s*:\s*(\d+))");
  static const Regex PORT_OPTION(R"(--port\s+(\d+))");
  std::optional<Regex::Match> port;
  if (const auto config = first_existing(project_dir, {"frontend/vite.config.js", "vite.config.js"})) {
    port = CONFIGURED_PORT.search(files::read_text(*config));
  }
  if (const std::string dev = json::text(scripts, "dev"); text::contains(dev, "vite")) {
    if (auto option = PORT_OPTION.search(dev)) port = std::move(option);
  }
  return port ? std::optional("http://localhost:" + (*port)[1]) : std::nullopt;
}

}  // namespace

Json default_validation() {
  return {
      {"enabled", true}, {"lint", npm_step("lint")}, {"build", npm_step("build")}, {"playwright", browser_step({})}};
}

Json detect_validation_commands(const Path& project_dir) {
  const auto scripts = read_scripts(project_dir);
  if (!scripts) {
    return {{"lint", npm_step({})},
            {"build", npm_step({})},
            {"playwright", {{"enabled", false}, {"tests", Json::array()}}}};
  }
  const auto allocated = allocated_frontend_url(project_dir);
  return {{"lint", npm_step(first_script(*scripts, {"lint", "lint:fix", "eslint", "tsc"}))},
          {"build", npm_step(build_script(*scripts))},
          {"playwright", browser_step(allocated ? allocated : vite_url(project_dir, *scripts))}};
}

std::optional<std::string> allocated_frontend_url(const Path& project_dir) {
  const auto port = allocated_port(load_project_allocated_ports(project_dir), "frontend");
  return port ? std::optional(localhost_url(*port)) : std::nullopt;
}

}  // namespace quorvin::core
