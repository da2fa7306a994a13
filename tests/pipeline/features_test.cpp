#include <thread>

#include "base/time.h"
#include "os/platform.h"
#include "pipeline/stores/features/feature_list.h"
#include "pipeline/stores/features/feature_lock.h"
#include "pipeline/stores/features/task_selection.h"
#include "support/testing.h"

namespace quorvin::pipeline {
namespace {

using test::sandbox;

std::vector<FeatureId> ids_of(const Features& features) {
  std::vector<FeatureId> ids;
  for (const Feature& feature : features) ids.push_back(feature.id());
  return ids;
}

Path lock_path(FeatureId id) {
  return sandbox().root() / fmt::format(".delvare/locks/feature_{}.lock", id);
}

void write_lock(FeatureId id, double age, int pid = os::own_pid()) {
  const double timestamp = time::to_epoch_seconds() - age;
  test::write_json(lock_path(id), {{"feature_id", id}, {"agent_id", "other"}, {"timestamp", timestamp}, {"pid", pid}});
}

TEST(FeatureLists, LoseNoChangeOfOverlappingWriters) {
  const auto list = FeatureList::bug_tasks_of(sandbox().root());
  {
    std::vector<std::jthread> writers;
    for (int count = 0; count < 8; ++count) {
      writers.emplace_back([&] {
        const FeatureId id = list.update([](Features& tasks) {
          return tasks.emplace_back(Json{{"id", next_feature_id(tasks)}}).id();
        });
        list.update_feature(id, &Feature::complete);
      });
    }
  }
  EXPECT_THAT(completed_ids(list.load()), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
}

// A CLI writes back the copy that it read before features 1 and 3 were completed, and later the list of feature 1
// deleted, with the others renumbered.
TEST(FeatureLists, OfARunRestoreItsCompletionsWhereTheyAreStillTheSameFeatures) {
  const auto list = FeatureList::features_of(sandbox().root(), std::make_shared<Completions>());
  const std::string stale = R"([{"id": 1, "description": "one", "status": "in_progress", "session_id": "s"},
                                {"id": 2, "description": "two"}, {"id": 3, "description": "three"}])";
  test::write_file(list.file(), stale);
  const Feature first = list.complete(1).value();
  list.complete(3);
  test::write_file(list.file(), stale);

  EXPECT_FALSE(list.update_feature(1, [](Feature&) {})->passes()) << "what the file says, not a new completion";
  const Features restored = list.load();
  EXPECT_EQ(completed_ids(restored), (FeatureIds{1, 3}));
  EXPECT_EQ(restored[0].record()["completed_at"], first.record()["completed_at"]);
  EXPECT_EQ(restored[0].status(), FeatureStatus::completed);
  EXPECT_FALSE(restored[0].record().contains("session_id"));

  const std::string renumbered = R"([{"id": 1, "description": "two"}, {"id": 2, "description": "three"}])";
  test::write_file(list.file(), renumbered);
  list.restore_completions();
  EXPECT_EQ(os::read_file(list.file()), renumbered);
}

TEST(FeatureLists, NeverOverwriteADamagedFile) {
  const auto list = FeatureList::features_of(sandbox().root());
  test::write_file(list.file(), R"([{"id": 1)");
  EXPECT_THAT(list.load(), IsEmpty());
  EXPECT_THROW(list.update([](Features& features) { features.emplace_back(Json::object()); }), json::ParseError);
  EXPECT_FALSE(list.update_feature(1, &Feature::complete));
  EXPECT_EQ(os::read_file(list.file()), R"([{"id": 1)");
}

TEST(FeatureLists, RequireAnArrayAsTheStoreReadsOne) {
  const auto list = FeatureList::features_of(sandbox().root());
  const auto failure = [](const auto& read) -> std::string {
    try {
      read();
      return "";
    } catch (const std::exception& error) {
      return error.what();
    }
  };
  for (const std::optional<std::string>& text : std::initializer_list<std::optional<std::string>>{
           std::nullopt, "[]", R"( [{"id": 1, "passes": true}] )", R"({"features": []})", "null", "[{", "",
           "\xEF\xBB\xBF[]", "[\"\xC0\x80\"]"}) {
    if (text) test::write_file(list.file(), *text);
    const std::string expected =
        failure([&] { JsonStore(list.file(), Json::array(), JsonStore::IfDamaged::fail).load(); });
    EXPECT_EQ(failure([&] { list.require_array(); }), expected) << text.value_or("(none)");
  }
}

TEST(FeatureLists, TallyAsTheWholeReadingCounts) {
  const auto list = FeatureList::features_of(sandbox().root());
  // Plain texts, which the tally reads in one pass; then those that it leaves to the whole parse, damaged ones too.
  const std::vector<std::string> plain = {
      R"([{"id": 1, "passes": true}, {"id": 2, "passes": false, "steps": [{"passes": true}]}, 3, {"id": 4}])",
      R"({"features": [{"id": 1, "passes": true, "notes": {"passes": true}}, {"id": 2}], "passes": true})",
      R"({"features": [{"id": 1}], "features": [{"id": 2, "passes": true}, {}], "id": 3})",
      R"({"features": [{"id": 1}], "features": null, "id": 3, "passes": false, "passes": true})",
      R"({"id": 7, "passes": true, "features": "none"})",
      R"([{"passes": true, "passes": false}, {"passes": 1}, {"passes": "true"}, [{"passes": true}], {}, null])",
      R"([{"id": 1, "description": "功能 \"一\" \\ \/ \u00e9\b\f\n\r\t", "passes": true}] )",
      " [] ",
      "{}",
      "null",
      "12",
      R"("a text")",
      std::string(256, '[') + std::string(256, ']'),
  };
  std::vector<std::string> texts = {
      R"([{"id": 1, "passes": true, "cost": -0.5E+3, "big": 123456789012345678901234567890, "tiny": 1e-400}])",
      R"({"id": 7, "p\u0061sses": true})",
      R"([{"id": 1, "passes": true, "face": "\ud83d\ude00"}])",
      "\xEF\xBB\xBF[{\"id\": 1, \"passes\": true}]",
      std::string(257, '[') + std::string(257, ']'),
      "",
      R"([{"id": 1, "passes": true)",
      R"([{"id": 1, "passes": true}] x)",
      R"([{"id": 1, "passes": tru}])",
      R"([{"id": 1e400}, 1])",
      "[01]",
      "[-]",
      "[1.]",
      "[1e]",
      "[.5]",
      R"({"id": 1,})",
      R"({"id" 1})",
      "[{\"id\": 1, \"description\": \"a\tb\"}]",
      R"([{"id": 1, "face": "\udc00"}])",
      R"([{"id": 1, "face": "\ud83d"}])",
      R"([{"id": 1, "face": "\u12G4"}])",
      "[{\"id\": 1, \"description\": \"\xC0\x80\"}]",
      "[{\"id\": 1, \"description\": \"\xED\xA0\x80\"}]",
      "[{\"id\": 1, \"description\": \"\xF4\x90\x80\x80\"}]",
      "[{\"id\": 1, \"description\": \"\xE5\x8A\"}]",
  };
  // And every beginning of a list, which is the way a file breaks off.
  const std::string list_text = R"({"features": [{"id": 1, "passes": true, "steps": ["功能 \"x\""], "n": -1.5e3},
      {"id": 2, "passes": false, "notes": {"passes": true}}, 3, {"id": 4, "passes": true, "p": [true, null]}]})";
  for (std::size_t size = 0; size < list_text.size(); ++size) texts.push_back(list_text.substr(0, size));
  for (const std::string& text : plain) EXPECT_TRUE(quick_tally(text)) << text;
  texts.insert(texts.end(), plain.begin(), plain.end());

  for (const std::string& text : texts) {
    test::write_file(list.file(), text);
    const Features features = list.load();
    const FeatureList::Tally tally = list.tally();
    EXPECT_EQ(tally, FeatureList::Tally(std::ssize(features), count_passing(features))) << text;
    if (json::try_parse(text)) {
      EXPECT_EQ(list.tally_strictly(), tally) << text;
    } else {
      EXPECT_THROW(list.tally_strictly(), json::ParseError) << text;
    }
  }
}

TEST(TaskSelection, OrdersTheReadyFeaturesWhateverTheirPrioritiesType) {
  const Features features = features_in(R"([
      {"id": 1, "passes": true}, {"id": 2, "priority": null}, {"id": 3, "priority": 2, "status": "blocked"},
      {"id": 5, "priority": 1, "depends_on": [1]}, {"id": 4, "priority": "P1"}, {"id": 6, "priority": "high"},
      {"id": 7, "priority": "P0", "description": "d"}, {"id": 8, "depends_on": [1, 99]}, {"id": 9, "depends_on": [2]}])"_j);
  EXPECT_THAT(ids_of(get_executable_features(features)), ElementsAre(7, 4, 5, 3, 2, 6));
  EXPECT_EQ(get_next_feature_for_agent(features, {}, "a").explanation, "[Agent a] 选择 #7: d (priority=P0)");
}

TEST(TaskSelection, PassesOverFeaturesThatItCannotTellApart) {
  const Features features = features_in(R"([{"id": "F1", "passes": true}, {"id": "F2"}, {}, {"id": "3"}])"_j);
  EXPECT_THAT(ids_of(get_executable_features(features)), ElementsAre(3));
}

TEST(TaskSelection, KeepsToMilestonesAndOffLockedFeatures) {
  const Features features = features_in(R"([
      {"id": 1, "description": "one", "milestone_domain": "x", "priority": 1},
      {"id": 2, "description": "two", "milestone_domain": "", "status": "in_progress"},
      {"id": 3, "description": "three"}, {"id": 4, "description": "four", "milestone_domain": "y"}])"_j);

  const auto serial = [&](const FeatureIds& locked, const std::string& domain) {
    return get_next_feature_for_agent(features, locked, "a", domain).explanation;
  };
  EXPECT_EQ(serial({}, ""), "[Agent a] 恢复执行 #2: two");
  EXPECT_EQ(serial({}, "y"), "[Agent a] 选择 #4: four (priority=999)");
  EXPECT_EQ(serial({}, "done"), "[Agent a] 选择 #3: three (priority=999)");
  EXPECT_EQ(serial({4, 9}, "y"), "所有可执行任务都已被其他 agent 锁定（共 2 个）");
  EXPECT_EQ(get_next_feature_for_agent({}, {}, "a").explanation, "没有可执行的任务");

  const auto parallel = [&](const FeatureIds& locked, const std::set<std::string>& passed) {
    return get_next_feature_for_parallel_agent(features, locked, "a", "y", passed).explanation;
  };
  EXPECT_EQ(parallel({}, {}), "[a] 本里程碑任务 #4: four");
  EXPECT_EQ(parallel({4}, {}), "[a] 跨里程碑抢任务 #1: one");
  EXPECT_EQ(parallel({4}, {"x", ""}), "[a] 跨里程碑抢任务 #3: three");
  EXPECT_EQ(parallel({2, 3, 4}, {"x"}), "[a] 无可执行任务");
}

TEST(DependencyValidation, NamesWhatIsMissingOrCircular) {
  const Features features = features_in(R"([{"id": 1, "depends_on": [2]}, {"id": 2, "depends_on": [1]},
      {"id": 3, "depends_on": [3, 9]}, {"id": 4, "depends_on": [5, 1]}, {"id": 5}, {"id": 6, "depends_on": [5, 5]}])"_j);
  EXPECT_THAT(validate_dependencies(features),
              ElementsAre("Feature #1 存在循环依赖", "Feature #2 存在循环依赖", "Feature #3 依赖不存在的 feature #9",
                          "Feature #3 不能依赖自己", "Feature #3 存在循环依赖", "Feature #4 存在循环依赖"));
}

// Following every path of this graph would never end.
TEST(DependencyValidation, CopesWithADeepAndDenseGraph) {
  Features features;
  for (int id = 1; id <= 5000; ++id) {
    Json dependencies = Json::array();
    for (int earlier = std::max(1, id - 50); earlier < id; ++earlier) dependencies.push_back(earlier);
    features.emplace_back(Json{{"id", id}, {"depends_on", std::move(dependencies)}});
  }
  EXPECT_THAT(validate_dependencies(features), IsEmpty());
}

TEST(FeatureLocks, GoToOneAgentAndStayFreshUntilReleased) {
  const FeatureLock locks(sandbox().root(), 1ms);
  std::vector<std::unique_ptr<FeatureLock::Hold>> holds(8);
  {
    std::vector<std::jthread> agents;
    for (auto& hold : holds) agents.emplace_back([&] { hold = locks.acquire(1, "agent_0"); });
  }
  EXPECT_EQ(std::count(holds.begin(), holds.end(), nullptr), 7);
  EXPECT_THAT(locks.locked_by_others("agent_1"), ElementsAre(1));
  EXPECT_THAT(locks.locked_by_others("agent_0"), IsEmpty());

  const double taken = locks.get_all_locks().at(0).timestamp;
  EXPECT_TRUE(test::eventually([&] { return locks.get_all_locks().at(0).timestamp > taken; }));
  holds.clear();
  EXPECT_THAT(files::list(lock_path(1).parent_path()), IsEmpty());
}

TEST(FeatureLocks, BlockOnlyWhileLive) {
  constexpr int NO_PROCESS = 0x7fff'fff0;
  const FeatureLock locks(sandbox().root());
  const auto write_locks = [] {
    write_lock(1, 10);
    write_lock(2, 120);
    write_lock(3, 0, NO_PROCESS);
    test::write_file(lock_path(4), "{");
  };
  const auto remaining = [] { return files::list(lock_path(1).parent_path()); };

  write_locks();
  for (const FeatureId id : {1, 2, 3, 4}) EXPECT_EQ(locks.acquire(id, "me") != nullptr, id != 1) << id;
  write_locks();
  locks.cleanup_expired_locks();
  EXPECT_THAT(remaining(), ElementsAre(lock_path(1), lock_path(3)));
  write_locks();
  EXPECT_THAT(locks.locked_by_others("me"), ElementsAre(1));
  EXPECT_THAT(remaining(), ElementsAre(lock_path(1)));

  auto overtaken = locks.acquire(5, "me");
  write_lock(5, 0);
  overtaken.reset();
  EXPECT_TRUE(files::exists(lock_path(5)));
}

TEST(FeatureListUpdate, KeepsWhatACliWritesMeanwhile) {
  const auto list = FeatureList::features_of(test::sandbox().root());
  test::write_file(list.file(), R"([{"id": 1}, {"id": 2}])");
  bool first = true;
  list.update_feature(1, [&](Feature& feature) {
    if (std::exchange(first, false)) test::write_file(list.file(), R"([{"id": 1}, {"id": 2, "passes": true}])");
    feature.set("passes", true);
  });
  EXPECT_EQ(completed_ids(list.load()), (FeatureIds{1, 2}));
}

}  // namespace
}  // namespace quorvin::pipeline
