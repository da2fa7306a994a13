#include "base/zip.h"
#include "support/fake_cli.h"
#include "support/server_process.h"

namespace quorvin {
namespace {

using test::sandbox;
using test::ServerProcess;

Path user_skills() {
  return sandbox().home() / ".claude/skills";
}

std::vector<std::string> files_in(const Path& folder) {
  std::vector<std::string> names;
  for (const Path& file : files::list_recursively(folder)) names.push_back(files::relative_name(file, folder));
  return names;
}

std::vector<std::string> commit_messages() {
  std::vector<std::string> messages;
  for (const auto& call : sandbox().calls("git")) {
    if (call.front() == "commit") messages.push_back(call.back());
  }
  return messages;
}

http::ClientResponse upload(const ServerProcess& server, const std::string& path, const std::string& archive) {
  return server.send_multipart("POST", path, {{"file", archive, "any.skill"}});
}

TEST(SkillRoutes, AUsersCopyNeitherHidesNorRemovesItsTemplate) {
  sandbox().stand_in("git", "exit 128");
  test::write_file(sandbox().installation() / ".claude/skills/review/SKILL.md", "shipped");
  const ServerProcess server;
  EXPECT_EQ(server.del("/api/skills/review").status, 403);
  EXPECT_EQ(server.post("/api/skills/review", {{"content", "first"}}).json()["message"], "Skill review created");
  EXPECT_EQ(server.post("/api/skills/review", {{"content", "mine"}}).json()["message"], "Skill review updated");

  EXPECT_EQ(server.get("/api/skills/review").json(), R"({"name": "review", "content": "shipped"})"_j);
  EXPECT_EQ(server.get("/api/skills").json()["skills"].back()["source"], "repo");
  EXPECT_THAT(zip::read(server.get("/api/skills/review/export").body),
              ElementsAre(zip::Entry{"review/SKILL.md", "mine"}));

  EXPECT_EQ(server.del("/api/skills/review").json()["message"], "Skill review 已删除");
  EXPECT_EQ(server.get("/api/skills/review").status, 200);
  EXPECT_THAT(commit_messages(), ElementsAre("Create skill: review", "Update skill: review", "Delete skill: review"));
}

TEST(SkillRoutes, NoNameOrLinkLeadsOutside) {
  const Path secret = test::write_file(sandbox().home() / ".claude/SKILL.md", "secret");
  test::write_file(user_skills() / "leaky/notes.md", "notes");
  fs::create_symlink(secret, user_skills() / "leaky/SKILL.md");
  fs::create_directory_symlink(secret.parent_path(), user_skills() / "linked");
  const ServerProcess server;

  for (const std::string name : {"%2E%2E", "..%5Cskills", "leaky%00", "linked"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(server.get("/api/skills/" + name).status, 404);
    EXPECT_EQ(server.get("/api/skills/" + name + "/export").status, 404);
    EXPECT_EQ(server.post("/api/skills/" + name, {{"content", "x"}}).status, 400);
    EXPECT_EQ(server.del("/api/skills/" + name).status, name == "linked" ? 200 : 404);
  }
  EXPECT_EQ(server.post("/api/skills/create", {{"name", "../x"}, {"prompt", ""}}).status, 400);
  EXPECT_EQ(server.post("/api/skills/leaky", {{"content", "x"}}).status, 400);
  EXPECT_EQ(server.get("/api/skills/leaky").json()["content"], "");
  EXPECT_THAT(zip::read(server.get("/api/skills/leaky/export").body),
              ElementsAre(zip::Entry{"leaky/notes.md", "notes"}));
  EXPECT_EQ(os::read_file(secret), "secret");
}

TEST(SkillRoutes, NameTheirDownloadsSafely) {
  const ServerProcess server;
  for (const auto& [name, disposition] : std::map<std::string, std::string>{{"create", R"(filename="create.zip")"},
                                                                            {"my skill", R"(filename="my skill.zip")"},
                                                                            {"a\"b", "filename*=utf-8''a%22b.zip"},
                                                                            {"图", "filename*=utf-8''%E5%9B%BE.zip"}}) {
    test::write_file(user_skills() / name / "SKILL.md", "");
    EXPECT_EQ(server.get("/api/skills/" + http::percent_encode(name) + "/export").headers.get("content-disposition"),
              "attachment; " + disposition);
  }
}

TEST(SkillRoutes, ImportEachSkillOfAnArchiveOnceAndWhole) {
  const ServerProcess server;
  const std::string archive = zip::write({{"SKILL.md", "ignored"},
                                          {"set/a/SKILL.md", "a"},
                                          {"set/b/SKILL.md", "b"},
                                          {"set/run.sh", "", true},
                                          {"../../deep/inner/SKILL.md", "deep"},
                                          {"deep/beside.md", ""}});
  test::write_file(user_skills() / "deep/old.md", "");
  EXPECT_EQ(upload(server, "/api/skills/import", archive).json(),
            R"({"conflict": true, "skills": [{"name": "deep"}]})"_j);
  EXPECT_EQ(upload(server, "/api/skills/import", "no zip").json()["detail"], "无效的 .skill 文件");
  EXPECT_EQ(upload(server, "/api/skills/import", zip::write({{"SKILL.md", ""}})).status, 400);
  const std::string unwritable = zip::write({{"/deep/SKILL.md", ""}, {"../deep/SKILL.md/x", ""}});
  EXPECT_EQ(upload(server, "/api/skills/import?force=true", unwritable).json()["detail"], "无效的 .skill 文件");
  EXPECT_THAT(files_in(user_skills()), ElementsAre("deep/old.md"));

  EXPECT_EQ(upload(server, "/api/skills/import?force=true", archive).json(),
            R"({"success": true, "installed": [{"name": "set"}, {"name": "deep"}]})"_j);
  EXPECT_THAT(files_in(user_skills()), ElementsAre("deep/SKILL.md", "set/a/SKILL.md", "set/b/SKILL.md", "set/run.sh"));
  EXPECT_TRUE(os::is_executable_file(user_skills() / "set/run.sh"));
  EXPECT_THAT(files_in(sandbox().root() / "tmp"), IsEmpty());
}

TEST(SkillRoutes, AFolderReplacesASkillOnlyWhenItIsOne) {
  test::write_file(user_skills() / "docs/old.md", "");
  const ServerProcess server;
  const std::string route = "/api/skills/import-dir?skill_name=docs";
  std::vector<test::FormPart> parts = {{"files", "a", "docs/ref/a.md"}, {"files", "b", "C:/../b.md"}};
  EXPECT_EQ(server.send_multipart("POST", route, parts).json()["conflict"], true);
  EXPECT_EQ(server.send_multipart("POST", route + "&force=true", parts).json()["detail"], "目录中未找到 SKILL.md 文件");
  EXPECT_THAT(files_in(user_skills()), ElementsAre("docs/old.md"));

  const auto clashing = server.send_multipart("POST", route + "&force=true",
                                              {{"files", "", "docs/SKILL.md"}, {"files", "", "docs/SKILL.md/x"}});
  EXPECT_EQ(clashing.status, 422);
  EXPECT_THAT(files_in(user_skills()), ElementsAre("docs/old.md"));

  parts.push_back({"files", "text", "docs/SKILL.md"});
  EXPECT_EQ(server.send_multipart("POST", route + "&force=true", parts).json()["success"], true);
  EXPECT_THAT(files_in(user_skills()), ElementsAre("docs/SKILL.md", "docs/b.md", "docs/ref/a.md"));
}

TEST(SkillRoutes, AProjectTakesSkillsOfTheLibraryInCloudMode) {
  const core::Project project = sandbox().add_project();
  const std::string route = "/api/projects/" + project.id + "/skills";
  test::write_file(sandbox().installation() / ".claude/skills/both/SKILL.md", "shipped");
  for (const char* name : {"both", "kept"}) test::write_file(user_skills() / name / "SKILL.md", "mine");
  const Json wanted = {{"skills", {"both", "kept", ".."}}};
  EXPECT_EQ(ServerProcess().post(route + "/sync", wanted).json()["detail"], "当前模式不支持项目级 skills 同步");

  test::write_file(sandbox().home() / ".gitconfig", "[user]\nname = Ada\nemail = ada@example.com\n");
  os::run({.args = {"git", "init"}, .cwd = project.path});
  const ServerProcess server(os::Environment{{"DEPLOYMENT_MODE", "cloud"}});
  server.post(route + "/kept", {{"content", "the project's"}});
  EXPECT_EQ(server.post(route + "/sync", wanted).json(), R"({"success": true, "synced": ["both"], "skipped": ["kept"],
      "errors": ["..: skill 不存在（全局和仓库均未找到）"]})"_j);
  EXPECT_EQ(server.get(route + "/both").json()["content"], "shipped");
  EXPECT_EQ(server.get(route).json()["project_skills"][1],
            Json({{"name", "kept"}, {"path", project.path / ".claude/skills/kept"}, {"has_content", true}}));
  EXPECT_EQ(os::run({.args = {"git", "log", "--format=%s"}, .cwd = project.path}).output,
            "Sync skills: both\nCreate project skill: kept\n");
  EXPECT_EQ(server.get("/api/projects/none/skills").json()["detail"], "项目不存在");
}

TEST(SkillRoutes, ACreationSucceedsOnlyWhenTheCliWritesTheFile) {
  const core::Project project = sandbox().add_project();
  test::FakeCli cli;
  cli.when("项目专属", test::CliTurn().write(".claude/skills/lint/SKILL.md", "# Lint"));
  cli.when("endless", test::CliTurn().hang());
  const ServerProcess server;
  const auto outcome = [&](const std::string& route) {
    const std::string id =
        json::text(server.post(route, {{"name", "lint"}, {"prompt", "check style"}}).json(), "task_id");
    EXPECT_EQ(id.size(), 36);
    EXPECT_TRUE(test::eventually([&] { return server.get(route + "/" + id).json()["status"] != "running"; }));
    return server.get(route + "/" + id).json();
  };

  const Json created = outcome("/api/projects/" + project.id + "/skills/create");
  EXPECT_EQ(created["result"], "项目 Skill lint 创建成功");
  EXPECT_THAT(cli.prompts().at(0), HasSubstr(to_utf8(project.path / ".claude/skills/lint/SKILL.md")));
  EXPECT_EQ(server.get("/api/skills/create/" + json::text(created, "task_id")).status, 404);
  EXPECT_EQ(outcome("/api/skills/create")["error"], "SKILL.md 文件未生成");

  // One that is still running must not hold up the shutdown.
  server.post("/api/skills/create", {{"name", "late"}, {"prompt", "endless"}});
  EXPECT_TRUE(test::eventually([&] { return cli.reached("never"); }));
}

}  // namespace
}  // namespace quorvin
