#include "agent/skills/skill_creator.h"

#include <array>

#include "agent/skills/skill_logger.h"
#include "base/crypto.h"

namespace quorvin::agent {
namespace {

constexpr int MAX_TURNS = 30;
constexpr std::array STATUS_NAMES = {"running", "completed", "failed"};

constexpr std::string_view CREATION_MESSAGE = R"(请使用 skill-creator skill 创建一个新的{} skill。

要求：
1. skill 名称：{}
2. 用户需求：{}
3. 最终必须生成文件：{}
4. 如果目录不存在请先创建目录
5. 生成完成后不要修改其他无关文件

请直接完成创建。)";

}  // namespace

void to_json(Json& json, const SkillCreation& creation) {
  json = {{"task_id", creation.task_id},
          {"status", STATUS_NAMES.at(static_cast<std::size_t>(creation.status))},
          {"result", creation.result},
          {"error", creation.error}};
}

std::string SkillCreator::start(Order order) {
  std::string task_id = random_uuid();
  record(order.shelf.scope(), {.task_id = task_id});
  threads_.start("skill creation", [this, task_id, order = std::move(order)](const std::stop_token& stop) {
    record(order.shelf.scope(), carry_out(order, task_id, stop));
  });
  return task_id;
}

std::optional<SkillCreation> SkillCreator::find(SkillScope scope, const std::string& task_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = creations_.find({scope, task_id});
  return found == creations_.end() ? std::nullopt : std::optional(found->second);
}

SkillCreation SkillCreator::carry_out(const Order& order, const std::string& task_id, const std::stop_token& stop) {
  const core::Logger logger = logger_of(order.shelf.scope());
  const char* noun = order.shelf.scope() == SkillScope::project ? "项目 Skill" : "Skill";
  try {
    create(order, task_id, stop);
    logger.info("{} 创建成功: {}", noun, order.name);
    return {.task_id = task_id,
            .status = SkillCreation::Status::completed,
            .result = fmt::format("{} {} 创建成功", noun, order.name)};
  } catch (const std::exception& error) {
    logger.exception(error, "{} 创建失败: {}", noun, error.what());
    return {.task_id = task_id, .status = SkillCreation::Status::failed, .error = error.what()};
  }
}

void SkillCreator::create(const Order& order, const std::string& task_id, const std::stop_token& stop) {
  const Path file = fs::absolute(order.shelf.skill_file(order.name).value());
  fs::create_directories(file.parent_path());

  const bool for_project = order.shelf.scope() == SkillScope::project;
  const auto runner = for_project ? cli_manager_.get_project_cli(order.shelf.work_tree(), task_id, {}, stop)
                                  : cli_manager_.get_delvare_cli();
  runner->run(
      {.message = fmt::format(CREATION_MESSAGE, for_project ? "项目专属" : "全局", order.name, order.prompt, file),
       .max_turns = MAX_TURNS},
      stop);
  if (!files::exists(file)) throw std::runtime_error("SKILL.md 文件未生成");
  order.shelf.commit_skill_file(order.name, true, stop);
}

void SkillCreator::record(SkillScope scope, const SkillCreation& creation) {
  const std::lock_guard lock(mutex_);
  creations_[{scope, creation.task_id}] = creation;
}

}  // namespace quorvin::agent
