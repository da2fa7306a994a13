#include "projects/project_creation.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/text.h"
#include "core/locations.h"
#include "core/logging/logger.h"
#include "core/ports/port_detection.h"
#include "core/projects/feature_file.h"
#include "core/providers/instances.h"
#include "projects/creation_prompts.h"
#include "projects/refusals.h"
#include "workspace/git/operations.h"
#include "workspace/guidance/claude_md.h"
#include "workspace/product/history.h"
#include "workspace/product/product_dir.h"

namespace quorvin::projects {
namespace {

constexpr core::Logger logger("backend.services.project_creation_service");

/// A project's name may be anything, but must not lead its folder elsewhere.
Path folder_name(std::string name) {
  std::ranges::replace_if(
      name, [](char c) { return c == '/' || c == '\\' || c == '\0'; }, '_');
  return to_path(name);
}

NewProject existing_project(const std::string& path, const std::string& description) {
  const Path folder = fs::absolute(to_path(path)).lexically_normal();
  return {to_utf8((folder.has_filename() ? folder : folder.parent_path()).filename()), description, path};
}

void make_repository(const Path& project_dir) {
  fs::create_directories(project_dir);
  workspace::git_init(project_dir);
}

JsonStore task_list(const Path& project_dir) {
  return {core::feature_list_path(project_dir), nullptr, JsonStore::IfDamaged::fail};
}

}  // namespace

Json ProjectCreation::create_project(const NewProject& request) {
  if (!is_configured()) return refusal(NOT_CONFIGURED);
  const core::Project project = draft(request, "create", "initializing");
  make_repository(project.path);
  Json reply = enrol(project);
  orchestrator_.start_project(project.id, project.path, {request.description, "create"});
  return reply;
}

Json ProjectCreation::create_project_parallel(const NewProject& request) {
  if (!is_configured()) return refusal(NOT_CONFIGURED);
  if (text::is_one_of(request.name, {"", ".", ".."})) return refusal("非法名称");

  NewProject placed = request;
  if (!request.path.empty()) placed.path = to_utf8(to_path(request.path) / folder_name(request.name));
  core::Project project = draft(placed, "create", "initializing");
  project.record.update({{"parallel", true}, {"max_parallel", pipeline::DEFAULT_MAX_PARALLEL}});
  make_repository(project.path);

  Json reply = enrol(project);
  reply["parallel"] = true;
  orchestrator_.start_project_parallel(project.id, project.path, {request.description, "create"});
  return reply;
}

Json ProjectCreation::import_project(const std::string& path, const std::string& description) {
  if (!is_configured()) return refusal(NOT_CONFIGURED);
  if (!files::is_folder(to_path(path))) return refusal(MISSING_FOLDER);
  const core::Project project = draft(existing_project(path, description), "import", "initializing");
  Json reply = enrol(project);
  workspace::try_generate_claude_md(project.path);
  orchestrator_.start_project(project.id, project.path, {description, "import"});
  return reply;
}

Json ProjectCreation::create_project_only(const NewProject& request, const std::stop_token& stop) {
  const core::Project project = draft(request, "create", "idle");
  prepare_workspace(project.path, stop);
  Json reply = enrol(project);
  if (!request.description.empty()) {
    workspace::save_conversation(
        project.path,
        {{"role", "user"}, {"content", "项目需求：" + request.description}, {"attachments", Json::array()}});
  }
  return reply;
}

Json ProjectCreation::import_project_only(const std::string& path, const std::stop_token& stop) {
  if (!files::is_folder(to_path(path))) return refusal(MISSING_FOLDER);
  const core::Project project = draft(existing_project(path, ""), "import", "idle");
  const std::optional<int> port = core::detect_project_port(project.path);
  prepare_workspace(project.path, stop);

  Json reply = enrol(project);
  workspace::try_generate_claude_md(project.path);
  reply.update({{"detected_port", port}, {"port_conflict", false}});
  return reply;
}

Json ProjectCreation::create_project_with_analysis(const NewProject& request, const std::stop_token& stop) {
  if (!is_configured()) return refusal(NOT_CONFIGURED);
  const core::Project project = draft(request, "create", "pending");
  try {
    fs::create_directories(core::hidden_dir(project.path));
    agent::CLIAgentRunner(agents_, {.project_dir = project.path}).run(analysis_prompt(request.description), stop);

    const JsonStore list = task_list(project.path);
    if (!files::exists(list.file())) return failure("任务列表生成失败");
    const Json tasks = list.load();

    Json reply = {{"success", true}};
    reply.update(enrol(project));
    reply.update({{"tasks", tasks}, {"message", "任务列表已生成，请确认后开始执行"}});
    return reply;
  } catch (const std::exception& error) {
    logger.exception(error, "创建项目失败: {}", error.what());
    return failure(error.what());
  }
}

Json ProjectCreation::confirm_tasks(const std::string& project_id, const Json& tasks) {
  const auto project = registry_.get_project(project_id);
  if (!project) return failure(UNKNOWN_PROJECT);
  // Saving would bring back a folder that the user has removed.
  if (const Path folder = core::hidden_dir(project->path); !files::is_folder(folder)) {
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), to_utf8(folder));
  }
  task_list(project->path).save(tasks);

  try {
    skills_.deploy_skills_to_project(project->path, project->name);
  } catch (const std::exception& error) {
    return failure(fmt::format("Skills 部署失败: {}", error.what()));
  }
  registry_.update([&](Json& records) {
    if (records.contains(project_id)) records[project_id].update({{"status", "idle"}, {"skills_deployed", true}});
  });
  return {{"success", true}, {"message", "任务列表已确认，项目 skills 已部署，可以开始执行"}};
}

Json ProjectCreation::start_execution(const std::string& project_id) {
  if (!is_configured()) return refusal(NOT_CONFIGURED);
  const auto project = registry_.get_project(project_id);
  if (!project) return failure(UNKNOWN_PROJECT);
  orchestrator_.resume_coding(project_id, project->path);
  return {{"success", true}, {"message", "任务执行已启动"}};
}

Json ProjectCreation::chat(const std::string& project_id, std::string message, const std::vector<ChatFile>& files,
                           const std::stop_token& stop) {
  if (message.empty()) return failure("消息不能为空");
  if (!is_configured()) return refusal(NOT_CONFIGURED);
  const auto project = registry_.get_project(project_id);
  if (!project) return failure(UNKNOWN_PROJECT);

  if (!files.empty()) message += "\n\n附件内容:\n";
  for (const auto& [name, content] : files) message += fmt::format("\n--- {} ---\n{}\n", name, content);
  try {
    const auto runner = cli_manager_.get_project_cli(project->path, project_id, {}, stop);
    const std::string response = runner->run(project_chat_prompt(std::move(message)), stop);
    return {{"success", true}, {"response", response}};
  } catch (const std::exception& error) {
    return failure(fmt::format("聊天失败: {}", error.what()));
  }
}

Json ProjectCreation::add_requirement(const std::string& project_id, const pipeline::NewRequirement& requirement,
                                      const std::stop_token& stop) {
  if (!is_configured()) return refusal(NOT_CONFIGURED);
  const auto project = registry_.get_project(project_id);
  if (!project) return refusal(UNKNOWN_PROJECT);
  if (const auto state = orchestrator_.get_project_state(project_id);
      state && json::at(*state, "status") == "running") {
    return refusal("项目正在运行中，请暂停后再添加新需求");
  }

  logger.info("收到添加需求请求 项目={} 路径={} 需求={}", project_id, project->path, requirement.text);
  const pipeline::AppendResult result = requirements_.add_requirement(project_id, project->path, requirement, stop);
  if (result.error) {
    logger.info("添加需求完成 成功=False 错误={}", *result.error);
    return refusal(result.error->empty() ? "添加需求失败" : *result.error);
  }

  logger.info("添加需求完成 成功=True 新增features={} tokens={}", result.new_features.size(), result.tokens_used);
  for (const auto& feature : result.new_features) logger.debug("  #{}: {}", feature.id(), feature.description());
  return {{"ok", true},
          {"new_features", result.new_features},
          {"tokens_used", result.tokens_used},
          {"auto_started", false}};
}

bool ProjectCreation::is_configured() const {
  return core::is_configured(agents_.config);
}

core::Project ProjectCreation::draft(const NewProject& request, std::string_view mode, std::string_view status) const {
  const std::string id = random_hex(PROJECT_ID_DIGITS);
  const std::string path = request.path.empty()
                               ? to_utf8(agents_.config.projects_dir() / folder_name(request.name + "-" + id))
                               : request.path;
  return {.id = id,
          .name = request.name,
          .path = to_path(path),
          .record = {{"name", request.name},
                     {"description", request.description},
                     {"path", path},
                     {"mode", mode},
                     {"status", status}}};
}

Json ProjectCreation::enrol(const core::Project& project) {
  registry_.update([&](Json& records) { records[project.id] = project.record; });
  return {{"project_id", project.id}, {"path", json::at(project.record, "path")}};
}

void ProjectCreation::prepare_workspace(const Path& project_dir, const std::stop_token& stop) const {
  fs::create_directories(core::hidden_dir(project_dir));
  workspace::init_product_dir(project_dir);
  skills_.initialize_project_skills(project_dir, stop);
}

}  // namespace quorvin::projects
