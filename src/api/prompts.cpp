#include "api/prompts.h"

#include "api/project_lookup.h"
#include "base/text.h"
#include "core/logging/logger.h"
#include "pipeline/agents/prompt_templates.h"
#include "workspace/git/operations.h"

namespace quorvin::api {
namespace {

using http::Request;

constexpr core::Logger logger("backend.api.prompts");

constexpr std::array ALLOWED_PROMPT_TYPES = {pipeline::INITIALIZER_PROMPT, pipeline::CODER_PROMPT};

Path require_template(const std::string& type) {
  if (!text::is_one_of(type, ALLOWED_PROMPT_TYPES)) throw http::Error(400, "type 参数仅支持 initializer 或 coder");
  Path file = pipeline::prompt_template_path(type);
  if (!files::exists(file)) throw http::Error(404, fmt::format("Prompt 文件不存在: {}.md", type));
  return file;
}

}  // namespace

void mount_prompts(http::RouteGroup router, const core::ProjectRegistry& registry) {
  router.get("/{prompt_type}", [&](const Request& request) {
    const auto project = require_project(registry, request, ErrorShape::detail);
    const std::string type = request.param("prompt_type");
    const Path file = require_template(type);
    return Json{{"project_id", project.id}, {"type", type}, {"content", files::read_text(file)}};
  });

  // The template serves all projects; this one only lends its repository for the commit.
  router.post("/{prompt_type}", [&](const Request& request) {
    const auto content = request.json().required<std::string>("content");
    const auto project = require_project(registry, request, ErrorShape::detail);
    const std::string type = request.param("prompt_type");
    os::replace_file(require_template(type), content);

    const std::string message = fmt::format("Update {} prompt", type);
    const workspace::GitOutcome commit = workspace::git_commit(project.path, message);
    if (!commit.ok) logger.warning("Prompt updated but git commit was not created: {}", commit.text);
    return Json{{"success", true},
                {"message", fmt::format("Prompt {} updated", type)},
                {"git_commit", {{"created", commit.ok}, {"result", commit.text}, {"message", message}}}};
  });
}

}  // namespace quorvin::api
