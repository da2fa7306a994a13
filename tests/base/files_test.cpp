#include <thread>

#include "base/store.h"
#include "support/testing.h"

namespace quorvin {
namespace {

using namespace std::string_view_literals;

TEST(Confine, LetsNothingLeaveTheBase) {
  const Path base = test::sandbox().root() / "base";
  fs::create_directories(base / "inner");
  fs::create_directories("base-sibling");
  fs::create_directory_symlink("inner", base / "in");
  fs::create_directory_symlink("../base-sibling", base / "out");
  fs::create_symlink("../not-there-yet", base / "dangling");
  fs::create_symlink("loop", base / "loop");

  EXPECT_EQ(files::confine(base, ""), base);
  EXPECT_EQ(files::confine(base, "in/new/../你.txt"), base / "inner/你.txt");
  EXPECT_EQ(files::confine(base / "in", (base / "inner/x").string()), base / "inner/x");
  for (const auto name : {".."sv, "../base-sibling/x"sv, "/etc/passwd"sv, "out/x"sv, "missing/../out/x"sv, "dangling"sv,
                          "loop"sv, "in/../.."sv, "a\0b"sv}) {
    EXPECT_EQ(files::confine(base, name), std::nullopt) << name;
  }
}

TEST(JsonStore, ConcurrentChangesThroughAnyNameAreAllKept) {
  fs::create_directory_symlink(".", "alias");
  {
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < 8; ++writer) {
      writers.emplace_back([file = test::sandbox().root() / (writer % 2 ? "list.json" : "alias/list.json")] {
        const JsonStore store(file, Json::array(), JsonStore::IfDamaged::fail);
        for (int i = 0; i < 10; ++i) store.update([&](Json& list) { list.push_back(i); });
      });
    }
  }
  EXPECT_EQ(test::read_json("list.json").size(), 80u);
}

TEST(JsonStore, WritesOnlyWhatWasChangedInFull) {
  const JsonStore strict("store.json", Json::object(), JsonStore::IfDamaged::fail);
  const JsonStore lenient("store.json", Json::object(), JsonStore::IfDamaged::read_empty);
  const auto add = [](Json& document) { document["a"] = "你"; };

  for (const char* damaged : {"", "{\"cut", "[]"}) {
    test::write_file("store.json", damaged);
    EXPECT_THROW(strict.update(add), json::ParseError);
    lenient.update([](Json&) {});
    EXPECT_ANY_THROW(lenient.update([&](Json& document) {
      add(document);
      throw std::runtime_error("second thoughts");
    }));
    EXPECT_EQ(os::read_file("store.json"), damaged);
  }
  lenient.update(add);
  EXPECT_EQ(os::read_file("store.json"), "{\n  \"a\": \"你\"\n}");
}

}  // namespace
}  // namespace quorvin
