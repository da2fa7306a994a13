#include <thread>

#include "base/regex.h"
#include "base/text.h"
#include "support/testing.h"
#include "workspace/product/chat_prompt.h"
#include "workspace/product/documents.h"
#include "workspace/product/history.h"
#include "workspace/product/product_dir.h"
#include "workspace/product/requirements.h"
#include "workspace/product/stages.h"
#include "workspace/product/summary.h"

namespace quorvin::workspace {
namespace {

using test::sandbox;
using testing::AllOf;

class ProductStore : public testing::Test {
 protected:
  std::string contents(std::int64_t offset = 0, std::int64_t limit = 0) const {
    std::string joined;
    for (const Json& message : load_conversations(dir, offset, limit)) joined += json::text(message, "content");
    return joined;
  }

  void write_window(const std::string& id, const Json& messages) const {
    test::write_json(product_dir(dir) / "conversations" / (id + ".json"), {{"conversations", messages}});
  }

  const Path dir = sandbox().root() / "shop";
  const Path pool = dir / ".delvare/requirements-pool.json";
};

TEST_F(ProductStore, SkillsAreCopiedOnceAndNeverReplaced) {
  const Path resources = sandbox().root() / "resources";
  test::write_file(resources / ".claude/skills/product/prd/SKILL.md", "shipped");
  test::write_file(resources / ".claude/skills/dev/a/SKILL.md", "shipped");
  os::set_env("DELVARE_RESOURCES_PATH", to_utf8(resources));

  EXPECT_EQ(load_conversations(dir), Json::array());
  EXPECT_EQ(test::read_json(product_dir(dir) / "conversations.json"), R"({"conversations": []})"_j);
  EXPECT_TRUE(fs::is_directory(dir / "docs/attachments"));
  const Path skills = dir / ".claude/skills";
  EXPECT_THAT(files::list_recursively(skills), ElementsAre(skills / "dev/a/SKILL.md", skills / "product/prd/SKILL.md"));

  test::write_file(skills / "product/prd/SKILL.md", "mine");
  fs::remove_all(skills / "dev");
  init_product_dir(dir);
  EXPECT_EQ(os::read_file(skills / "product/prd/SKILL.md"), "mine");
  EXPECT_FALSE(fs::exists(skills / "dev"));
}

TEST_F(ProductStore, PagesCountBackFromTheNewestMessage) {
  for (const char* content : {"a", "b", "c", "d", "e"}) save_conversation(dir, {{"content", content}});
  EXPECT_EQ(load_conversations(dir)[4]["id"], "msg_0005");
  const std::tuple<std::int64_t, std::int64_t, const char*> pages[] = {
      {0, 2, "de"}, {2, 2, "bc"}, {4, 2, "a"}, {5, 2, ""}, {3, 0, "abcde"}, {-1, 2, "e"}, {INT64_MIN, INT64_MAX, ""}};
  for (const auto& [offset, limit, expected] : pages) EXPECT_EQ(contents(offset, limit), expected) << offset;
}

TEST_F(ProductStore, TheWindowsStandInForAnEmptyHistory) {
  write_window("one", R"([{"content": "a", "timestamp": "1"}, {"content": "c", "timestamp": "3"}])"_j);
  write_window("two", R"([{"content": "b", "timestamp": "2"}, {"content": "0"}])"_j);
  test::write_file(product_dir(dir) / "conversations/broken.json", "{");
  save_conversation(dir, {{"content", "x"}});
  EXPECT_EQ(contents(), "x");

  clear_conversations(dir);
  EXPECT_EQ(contents(), "0abc");
  EXPECT_EQ(load_conversations_total(dir), 4);
  EXPECT_EQ(load_window_conversations(dir, "two").size(), 2);
  EXPECT_EQ(load_window_conversations(dir, "../conversations/two"), Json::array());
}

TEST_F(ProductStore, DamagedFilesAreLeftAsTheyAre) {
  const Path history = product_dir(dir) / "conversations.json";
  EXPECT_TRUE(load_product_summary(dir).is_null());
  for (const Path& file : {history, pool, product_summary_path(dir)}) test::write_file(file, "{");

  EXPECT_EQ(contents(), "");
  EXPECT_THROW(save_conversation(dir, {{"content", "x"}}), json::ParseError);
  EXPECT_THROW(load_product_summary(dir), json::ParseError);
  EXPECT_THAT(create_requirement(dir, {"t", "", 1, 1, 1, 1}), StartsWith("❌ 创建需求失败: ParseError: "));
  EXPECT_THAT(list_requirements(dir), StartsWith("❌ 列出需求失败: "));
  for (const Path& file : {history, pool}) EXPECT_EQ(os::read_file(file), "{");
}

TEST_F(ProductStore, DocumentsHaveAHeaderAndNeverReplaceEachOther) {
  EXPECT_EQ(create_product_document(dir, {"memo"}),
            "❌ 无效的文档类型: memo。有效类型: analysis, research, prd, architecture, roadmap");
  EXPECT_EQ(list_product_documents(dir), "📁 暂无产品文档");

  const NewDocument document{"roadmap", " Q3 路线图 / v2", "正文", R"({"tags": ["a", 1.0], "version": true})"_j};
  const std::string created = create_product_document(dir, document);
  const auto path =
      Regex(R"(✅ 产品文档已创建: (\.delvare/product/generated/roadmap/Q3-路线图--v2_\d{8}_\d{6}\.md))").match(created);
  ASSERT_TRUE(path) << created;
  const Regex times(R"(\d{4}-\d\d-\d\d(T[\d:.]+)?)");
  EXPECT_EQ(times.replace_all(os::read_file(dir / (*path)[1]), "T"),
            "---\ntitle:  Q3 路线图 / v2\ntype: roadmap\ncreated_at: T\nupdated_at: T\nversion: True\n"
            "tags:\n  - a\n  - 1.0\n---\n\n正文");

  test::write_file(product_documents_dir(dir) / "prd/plain.md", "\xff");
  EXPECT_EQ(times.replace_all(list_product_documents(dir), "T"),
            "📚 产品文档列表:\n\n## 产品需求文档 (1)\n\n- plain.md\n  路径: .delvare/product/generated/prd/plain.md\n\n"
            "## 产品路线图 (1)\n\n- **Q3 路线图 / v2**\n  创建时间: T\n  路径: " +
                (*path)[1] + "\n\n\n总计: 2 个文档");
  EXPECT_EQ(list_product_documents(dir, "../generated/prd"), "📁 暂无产品文档");

  for (int i = 0; i < 3; ++i) create_product_document(dir, document);
  EXPECT_THAT(list_product_documents(dir, "roadmap", 2), AllOf(HasSubstr("路线图 (4)"), EndsWith("总计: 2 个文档")));
}

TEST_F(ProductStore, RequirementsAreCheckedScoredAndRanked) {
  EXPECT_EQ(create_requirement(dir, {"t", "", 1, 1.5, 2, 0}), "❌ 无效的影响程度: 1.5。有效值: 0.25, 0.5, 1, 2, 3");
  EXPECT_EQ(create_requirement(dir, {"t", "", 1, 1, 2, 0}), "❌ 无效的信心度: 2.0。有效范围: 0-1");
  EXPECT_EQ(create_requirement(dir, {"t", "", 1, 1, 0, 0}), "❌ 无效的工作量: 0.0。必须大于 0");
  EXPECT_EQ(list_requirements(dir), "📋 需求池为空");

  EXPECT_EQ(create_requirement(dir, {"搜索", std::string(81, 'd'), 10000, 0.5, 0.7, 3, {{"status", "completed"}}}),
            "✅ 需求已创建: #1 搜索 (RICE: 1166.67)");
  EXPECT_EQ(prioritize_requirements(dir), "📋 没有找到 pending 状态的需求");
  create_requirement(dir, {"登录", "短", 10000, 3, 0.125, 2});
  EXPECT_EQ(list_requirements(dir),
            "📋 产品需求列表:\n\n"
            "⏳ **#2 登录**\n   RICE: 1875.0 (R:10000 × I:3.0 × C:12% / E:2.0)\n   状态: pending\n   描述: 短\n\n"
            "✅ **#1 搜索**\n   RICE: 1166.67 (R:10000 × I:0.5 × C:70% / E:3.0)\n   状态: completed\n   描述: " +
                std::string(80, 'd') + "...\n\n总计: 2 个需求");
}

TEST_F(ProductStore, OverlappingWritersLoseNothing) {
  constexpr int WRITERS = 8;
  std::vector<std::jthread> writers;
  for (int i = 0; i < WRITERS; ++i) {
    writers.emplace_back([&] {
      save_conversation(dir, {{"content", "x"}});
      create_requirement(dir, {"t", "", 1, 1, 1, 1});
      ProductStages(dir, "w").complete_stage(0, {"PRD.md"});
    });
  }
  writers.clear();
  EXPECT_EQ(load_conversations_total(dir), WRITERS);
  EXPECT_EQ(test::read_json(pool)["requirements"][WRITERS - 1]["id"], WRITERS);
  EXPECT_EQ(ProductStages(dir, "w").load_stages()["stages"]["0"]["outputs"].size(), WRITERS);
}

TEST_F(ProductStore, StagesMoveOnAndKeepWhatOthersWrote) {
  const ProductStages stages(dir, "w");
  const Path file = product_dir(dir) / "windows/w_stages.json";
  test::write_file(file, R"({"note": 1, "stages": {"0": {"completed": true}}})");
  EXPECT_EQ(stages.load_stages()["stages"].size(), STAGE_COUNT);
  EXPECT_FALSE(stages.load_stages().contains("current_stage"));

  EXPECT_EQ(stages.update_current_stage("5")["current_stage"], "5");
  EXPECT_EQ(stages.current_stage(), 5);
  EXPECT_EQ(stages.complete_stage(2, {"a"})["stages"]["2"], R"({"completed": true, "outputs": ["a"]})"_j);
  EXPECT_EQ(stages.complete_stage(6)["current_stage"], 3);
  EXPECT_EQ(test::read_json(file)["note"], 1);
  EXPECT_THAT([&] { stages.update_current_stage(3.0); },
              testing::ThrowsMessage<std::invalid_argument>("无效阶段 ID: 3.0"));
  EXPECT_THROW(stages.complete_stage(7), std::invalid_argument);

  const Json fresh = stages.reset_stages();
  test::write_file(file, "[");
  EXPECT_EQ(stages.load_stages(), fresh);
  EXPECT_EQ(stages.complete_stage(0)["current_stage"], 1);
  for (const char* id : {"../windows/w", "a\\b", "a..b"}) {
    EXPECT_EQ(ProductStages(dir, id).load_stages(), fresh);
    EXPECT_THROW(ProductStages(dir, id).reset_stages(), IllegalWindowId);
  }
}

TEST_F(ProductStore, TheChatPromptRecallsTheLastTenMessages) {
  EXPECT_THAT(build_product_system_prompt(dir),
              AllOf(HasSubstr("Skills\n[]\n\n## 重要提示"), HasSubstr(fmt::format("```\n{}/docs/\n```", dir))));

  Json messages = Json::array();
  for (int i = 1; i <= 11; ++i) messages.push_back({{"role", "user"}, {"content", fmt::format("{{{}}}", i)}});
  write_window("one", messages);
  write_window("two", Json::array({{{"content", std::string(500, 'x')}, {"timestamp", "9"}}}));
  EXPECT_THAT(build_product_system_prompt(dir),
              AllOf(HasSubstr("[]\n\n\n## 对话历史\n"), HasSubstr("继续对话：\n- 用户: {3}\n"),
                    HasSubstr("{11}\n- 助手: " + std::string(200, 'x') + "\n\n\n## 重要提示")));
}

}  // namespace
}  // namespace quorvin::workspace
