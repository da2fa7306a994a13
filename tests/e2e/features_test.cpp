#include "pipeline/stores/features/feature_lock.h"
#include "support/server_process.h"
#include "workspace/git/operations.h"

namespace quorvin {
namespace {

class FeatureRoutes : public testing::Test {
 protected:
  FeatureRoutes() {
    workspace::git_init(project_.path);
    test::write_json(file_, R"({"features": [
        {"id": 1, "description": "one", "passes": true, "completed_at": "then"},
        {"note": "mine", "id": 2, "description": "two", "priority": "P0", "milestone_domain": "auth"},
        {"id": 3, "description": "three", "depends_on": [1, 2]},
        {"id": 4, "description": "four", "depends_on": [3], "status": "in_progress"}]})"_j);
  }

  std::string feature(std::string_view rest) const { return fmt::format("{}/feature/{}", base_, rest); }

  Json describe(std::string_view id) const {
    return server_.send_form("POST", feature(id) + "/update-description", {{"description", "new"}}).json();
  }

  Json insert(std::string_view id, std::string_view position, std::string_view description = " new ") const {
    return server_.post(feature(id) + "/insert", {{"position", position}, {"description", description}}).json();
  }

  std::string commits() const { return os::run({{"git", "log", "--format=%s"}, project_.path}).output; }

  const core::Project project_ = test::sandbox().add_project();
  const Path file_ = project_.path / ".delvare/feature-list.json";
  const std::string base_ = "/api/projects/" + project_.id;
  const test::ServerProcess server_;
};

TEST_F(FeatureRoutes, EditOneRecordAndTellTheEventStream) {
  auto stream = server_.connect("/ws/" + project_.id);
  const Json idle = R"({"type": "status", "data": "idle"})"_j;
  EXPECT_EQ(stream.receive(), idle);

  EXPECT_EQ(describe("2"), R"({"ok": true, "feature":
      {"note": "mine", "id": 2, "description": "new", "priority": "P0", "milestone_domain": "auth"}})"_j);
  EXPECT_EQ(commits(), "feat: 修改 Feature #2 描述\n");
  const Json updated = R"({"type": "feature_updated",
                           "data": {"feature_id": 2, "old_description": "two", "new_description": "new"}})"_j;
  EXPECT_EQ(stream.receive(), updated);
  EXPECT_THAT(server_.connect("/ws/" + project_.id).receive_through("feature_updated"), ElementsAre(idle, updated));

  EXPECT_EQ(server_.send_multipart("PATCH", feature("3/milestone"), {{"milestone_domain", "pay"}}).json(),
            R"({"ok": true, "feature_id": 3, "old_milestone_domain": "None", "new_milestone_domain": "pay",
                "message": "Feature #3 已分配到里程碑 pay"})"_j);
  for (const char* route : {"1/complete", "4/complete"}) EXPECT_EQ(server_.post(feature(route)).json()["ok"], true);

  const Json stored = test::read_json(file_);
  EXPECT_EQ(stored[0]["completed_at"], "then");
  EXPECT_EQ(server_.get(base_ + "/features").json(),
            (Json{{"ok", true}, {"features", stored}, {"total", 4}, {"completed", 2}, {"pending", 2}}));
}

TEST_F(FeatureRoutes, RenumberTheDependenciesToo) {
  EXPECT_EQ(insert("2", "before"), R"({"ok": true, "feature": {"id": 2, "description": "new", "category": "feature",
      "priority": "P0", "passes": false, "status": "pending", "steps": [], "milestone_domain": "auth"}})"_j);
  EXPECT_EQ(test::read_json(file_)[3], R"({"id": 4, "description": "three", "depends_on": [1, 3]})"_j);

  EXPECT_EQ(server_.del(feature("1")).json()["deleted"]["description"], "one");
  EXPECT_EQ(test::read_json(file_)[2], R"({"id": 3, "description": "three", "depends_on": [2]})"_j);
  EXPECT_EQ(commits(), "feat: 删除 Feature #1\nfeat: 插入 Feature #2\n");
}

TEST_F(FeatureRoutes, RefuseWithoutWriting) {
  const std::string before = os::read_file(file_);
  const auto session = pipeline::FeatureLock(project_.path).acquire(4, "agent_0");
  const std::pair<Json, const char*> refusals[] = {
      {describe("1"), "已完成的 feature 不能直接修改，请描述调整需求"},
      {describe("4"), "正在执行中的 feature 不能修改"},
      {describe("9"), "Feature #9 不存在"},
      {server_.del(feature("4")).json(), "正在执行中的 feature 不能删除"},
      {server_.del(feature("2")).json(), "正在执行中的 feature 不能修改"},
      {insert("4", "before"), "正在执行中的 feature 不能修改"},
      {insert("9", "middle"), "position 必须为 before 或 after"},
      {insert("9", "after", "\u3000"), "描述不能为空"},
      {server_.get("/api/projects/unknown/features").json(), "项目不存在"}};
  for (const auto& [reply, error] : refusals) EXPECT_EQ(reply, (Json{{"error", error}}));
  EXPECT_EQ(server_.del(feature("first")).status, 422);
  EXPECT_EQ(server_.post(feature("2/update-description")).status, 422);
  EXPECT_EQ(os::read_file(file_), before);

  EXPECT_EQ(insert("4", "after")["feature"]["id"], 5);
  fs::remove(file_);
  EXPECT_EQ(describe("2")["error"], "feature-list.json 不存在");
}

}  // namespace
}  // namespace quorvin
