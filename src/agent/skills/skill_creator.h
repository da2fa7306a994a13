#pragma once

#include "agent/cli_manager.h"
#include "agent/skills/skill_shelf.h"
#include "core/background.h"

namespace quorvin::agent {

struct SkillCreation {
  enum class Status { running, completed, failed };

  std::string task_id;
  Status status = Status::running;
  std::string result;
  std::string error;
};

void to_json(Json& json, const SkillCreation& creation);

/// Has the coding CLI write new skills in the background, and remembers how each went for as long as the server runs.
class SkillCreator {
 public:
  struct Order {
    SkillShelf shelf;
    std::string name;    ///< One that has a skill_file() on that shelf.
    std::string prompt;  ///< What the skill is for, in the user's words.
  };

  explicit SkillCreator(CLIManager& cli_manager) : cli_manager_(cli_manager) {}

  /// Returns the task's id.
  std::string start(Order order);
  std::optional<SkillCreation> find(SkillScope scope, const std::string& task_id) const;

 private:
  SkillCreation carry_out(const Order& order, const std::string& task_id, const std::stop_token& stop);
  void create(const Order& order, const std::string& task_id, const std::stop_token& stop);
  void record(SkillScope scope, const SkillCreation& creation);

  CLIManager& cli_manager_;

  mutable std::mutex mutex_;
  std::map<std::pair<SkillScope, std::string>, SkillCreation> creations_;

  core::BackgroundTasks threads_;
};

}  // namespace quorvin::agent
