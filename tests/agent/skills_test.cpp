#include <atomic>
#include <thread>

#include "agent/skills/skill_library.h"
#include "agent/skills/skills_sync.h"
#include "support/testing.h"

namespace quorvin::agent {
namespace {

using test::sandbox;
using test::write_file;

class Skills : public testing::Test {
 protected:
  Skills() {
    os::set_env("DELVARE_RESOURCES_PATH", to_utf8(resources));
    fs::create_directories(templates);
  }

  std::vector<std::string> project_files() const {
    std::vector<std::string> names;
    for (const Path& file : files::list_recursively(target)) names.push_back(files::relative_name(file, target));
    return names;
  }

  const Path resources = sandbox().root() / "resources";
  const Path platform = resources / "platform-skills";
  const Path templates = skills_dir(resources);
  const Path project = sandbox().root() / "shop";
  const Path target = skills_dir(project);
};

TEST_F(Skills, SyncReplacesThePlatformsEntriesOnceAndKeepsAllOthers) {
  EXPECT_FALSE(sync_skills_to_project(project));
  write_file(platform / "version.txt", " 2\n");
  for (const char* name : {"a/SKILL.md", "a/node_modules/x", ".DS_Store"}) write_file(platform / name, "new");
  for (const char* name : {"a/stale.md", "mine/SKILL.md", "version.txt"}) write_file(target / name, "old");

  std::atomic<int> copies = 0;
  {
    std::vector<std::jthread> runners(4);
    for (auto& runner : runners) runner = std::jthread([&] { copies += sync_skills_to_project(project); });
  }
  EXPECT_EQ(copies, 1);
  EXPECT_THAT(project_files(), ElementsAre("a/SKILL.md", "mine/SKILL.md", "version.txt"));
  EXPECT_EQ(os::read_file(target / "version.txt"), "2");

  write_file(platform / "version.txt", "\n");
  EXPECT_TRUE(sync_skills_to_project(project));
  EXPECT_TRUE(sync_skills_to_project(project));

  os::File other_process(project / ".claude/.skills_sync.lock", os::File::Mode::append);
  ASSERT_TRUE(other_process.try_lock());
  const std::jthread stopped_at_once(
      [&](std::stop_token stop) { EXPECT_FALSE(sync_skills_to_project(project, stop)); });
}

TEST_F(Skills, WithoutAStatedVersionTheNewestFileDecides) {
  fs::create_directories(platform);
  EXPECT_TRUE(sync_skills_to_project(project));
  EXPECT_EQ(os::read_file(target / "version.txt"), "0");

  const std::chrono::sys_time<Duration> written(1'700'000'000'900ms);
  fs::last_write_time(write_file(platform / "a/b/SKILL.md", ""), std::chrono::file_clock::from_sys(written));
  EXPECT_TRUE(sync_skills_to_project(project));
  EXPECT_FALSE(sync_skills_to_project(project));
  EXPECT_EQ(os::read_file(target / "version.txt"), "1700000000");
}

TEST_F(Skills, InitializationFillsAnEmptyFolderAndDeploymentRefreshesIt) {
  for (const char* name : {"a/SKILL.md", "group/b/SKILL.md", "loose.md"}) write_file(templates / name, "");
  sandbox().stand_in("git", "exit 1");
  const SkillLibrary library;
  EXPECT_THAT(library.initialize_project_skills(project).skills_copied, ElementsAre("a"));
  EXPECT_THAT(project_files(), ElementsAre("a/SKILL.md", "group/b/SKILL.md"));
  EXPECT_TRUE(library.initialize_project_skills(project).skipped);
  EXPECT_THAT(sandbox().calls("git"),
              ElementsAre(ElementsAre("add", ".claude/skills/"),
                          ElementsAre("commit", "-m", "chore: initialize project skills from global templates")));

  fs::remove_all(target / "group");
  write_file(target / "a/stale.md", "");
  EXPECT_THAT(library.deploy_skills_to_project(project, "商店{}"), ElementsAre("a"));
  EXPECT_THAT(project_files(), ElementsAre("a/SKILL.md", "project-context.md"));
  EXPECT_THAT(os::read_file(target / "project-context.md"), HasSubstr("名称: 商店{}\n- 项目类型: web\n- 技术栈: {}\n"));
  EXPECT_EQ(test::read_json(project / ".delvare/config.json"), R"({"project_name": "商店{}", "project_type": "web",
      "tech_stack": {}, "created_at": null, "skills": ["a"]})"_j);
  EXPECT_THAT(os::read_file(project / ".product-manager/README.md"), StartsWith("# 商店{} - 产品管理工作空间\n"));
}

TEST_F(Skills, TheCatalogueMergesTheUsersTheTemplatesAndThePlugins) {
  const SkillLibrary library;
  const Path plugin = sandbox().root() / "plugin";
  write_file(library.user_dir() / "both/SKILL.md", "---\ndescription: hidden\n---");
  write_file(library.user_dir() / "Broken/SKILL.md", "---\ndescription: [\n---");
  fs::create_directories(library.user_dir() / "empty");
  write_file(templates / "both/SKILL.md", "---\nname: other\ndescription: |\n  first \n  second\n---\n");
  write_file(plugin / "skills/x/SKILL.md", "---\ndescription: cut --- here\n---");
  fs::create_directories(plugin / "skills/none");
  Json installed = R"({"plugins": {"odd": 3, "gone": [], "tools@market": [{"installPath": "/old"}, {}]}})"_j;
  installed["plugins"]["tools@market"][1]["installPath"] = plugin;
  test::write_json(sandbox().home() / ".claude/plugins/installed_plugins.json", installed);

  Json skills = library.scan_all_skills();
  for (Json& skill : skills) skill.erase("path");
  EXPECT_EQ(skills, R"([
      {"name": "Broken", "has_content": true, "description": "", "source": "global"},
      {"name": "both", "has_content": true, "description": "first", "source": "repo"},
      {"name": "empty", "has_content": false, "description": "", "source": "global"},
      {"name": "tools:x", "has_content": true, "description": "cut", "source": "marketplace", "plugin": "tools"}])"_j);
}

}  // namespace
}  // namespace quorvin::agent
