#include "workspace/git/operations.h"

#include "base/text.h"
#include "workspace/git/command.h"
#include "workspace/git/staging_area.h"

namespace quorvin::workspace {
namespace {

using git::attempt;
using git::logger;
using git::StagingArea;

constexpr Duration COMMAND_TIMEOUT = 30s;
constexpr std::size_t LOGGED_MESSAGE_LENGTH = 80;

/// Throws what git said when it fails, or `if_silent`.
void run_in_repository(const Path& project_dir, std::vector<std::string> args, const std::string& if_silent,
                       const std::stop_token& stop) {
  git::require_repository(project_dir);
  // Should .git be damaged, naming it keeps git from looking further up.
  const os::RunResult result = run_git(project_dir, std::move(args), {.timeout = COMMAND_TIMEOUT, .stop = stop},
                                       {{"GIT_DIR", ".git"}, {"GIT_LITERAL_PATHSPECS", "1"}});
  if (!result.ok()) throw std::runtime_error(text::is_blank(result.errors) ? if_silent : text::trim(result.errors));
}

}  // namespace

bool is_git_repo(const Path& project_dir) {
  return files::is_folder(project_dir / ".git");
}

GitOutcome git_init(const Path& project_dir) {
  logger.info("初始化 Git 仓库: {}", project_dir);
  fs::create_directories(project_dir);
  return attempt("初始化 Git 仓库失败: ", project_dir, [&] {
    git::create_repository(project_dir);
    return fmt::format("已在 {} 初始化 Git 仓库", project_dir);
  });
}

GitOutcome git_commit(const Path& project_dir, const std::string& message) {
  logger.info("Git 提交: {}, {}", project_dir, text::first(message, LOGGED_MESSAGE_LENGTH));
  return attempt("提交失败: ", project_dir, [&] {
    StagingArea staging(project_dir);
    staging.stage(".");
    return "已提交: " + staging.commit(message);
  });
}

GitOutcome git_add_all(const Path& project_dir) {
  return attempt("添加文件失败: ", project_dir, [&] {
    StagingArea(project_dir).stage(".");
    return "已添加所有文件到暂存区";
  });
}

GitOutcome git_add_file(const Path& project_dir, const std::string& file_path) {
  return attempt("", project_dir / to_path(file_path), [&] {
    StagingArea(project_dir).stage(file_path);
    return "已暂存";
  });
}

GitOutcome git_unstage_all(const Path& project_dir, const std::stop_token& stop) {
  return attempt("", project_dir, [&] {
    run_in_repository(project_dir, {"reset", "HEAD"}, "取消暂存失败", stop);
    return "已取消暂存";
  });
}

GitOutcome git_unstage_file(const Path& project_dir, const std::string& file_path) {
  return attempt("", project_dir / to_path(file_path), [&] {
    StagingArea(project_dir).unstage(file_path);
    return "已取消暂存";
  });
}

GitOutcome git_discard_all(const Path& project_dir, const std::stop_token& stop) {
  return git_discard_file(project_dir, ".", stop);
}

GitOutcome git_discard_file(const Path& project_dir, const std::string& file_path, const std::stop_token& stop) {
  if (!files::confine(project_dir, file_path)) return {false, "非法路径"};
  return attempt("", project_dir / to_path(file_path), [&] {
    run_in_repository(project_dir, {"checkout", "--", file_path}, "撤销失败", stop);
    return "已撤销";
  });
}

}  // namespace quorvin::workspace
