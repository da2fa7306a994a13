#include "support/server_process.h"

namespace quorvin {
namespace {

TEST(CliStatus, ListsTheFoldersThatHoldASkill) {
  const core::Project project = test::sandbox().add_project();
  const Path skills = project.path / ".claude/skills";
  for (const char* file : {"real/SKILL.md", "empty/notes.md", "version.txt"}) test::write_file(skills / file, "");
  const test::ServerProcess server;

  EXPECT_EQ(
      server.get("/api/projects/" + project.id + "/cli-status").json(),
      Json({{"working_dir", project.path}, {"skills_dir", skills}, {"skills", {"real"}}, {"skills_deployed", false}}));
  EXPECT_EQ(server.get("/api/projects/unknown/cli-status").json(), R"({"error": "项目不存在"})"_j);
}

}  // namespace
}  // namespace quorvin
