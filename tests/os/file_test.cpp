#include "os/file.h"

#include "os/process.h"
#include "os/shell.h"
#include "os/symbolic_link.h"
#include "support/portable_testing.h"

namespace quorvin::os {
namespace {

TEST(File, TextsAndNamesCrossOverAsUtf8) {
  const Path file = to_path("数据/文件 ü.txt");
  replace_file(file, "内容");
  append_to_file(file, "…");

  EXPECT_EQ(read_file(to_path(to_utf8(fs::current_path() / file))), "内容…");
  EXPECT_EQ(to_utf8(fs::directory_iterator(to_path("数据"))->path().filename()), "文件 ü.txt");
}

/// False where the system, or our rights on it, make none.
bool make_symbolic_link(const Path& target, const Path& link) {
  if constexpr (PLATFORM == Platform::windows) {
    // MinGW's std::filesystem makes none on Windows.
    run({.args = shell_args("mklink " + to_utf8(link) + " " + to_utf8(target))});
  } else {
    fs::create_symlink(target, link);
  }
  return symbolic_link_target(link).has_value();
}

TEST(File, ReplacingKeepsALink) {
  replace_file(to_path("真的/target"), "old");
  if (!make_symbolic_link(to_path("真的") / "target", "link")) {
    GTEST_SKIP() << "No symbolic link can be made here: Wine only pretends to, and Windows needs developer mode for it";
  }

  replace_file("link", "new");

  EXPECT_EQ(symbolic_link_target("link"), to_path("真的") / "target");
  EXPECT_EQ(read_file(to_path("真的/target")), "new");
}

TEST(File, ANameOrALockIsClaimedOnce) {
  EXPECT_TRUE(create_new_file("name", "first"));
  EXPECT_FALSE(create_new_file("name", "second"));
  EXPECT_EQ(read_file("name"), "first");

  std::optional<File> holder(std::in_place, "name", File::Mode::append);
  File rival("name", File::Mode::append);
  EXPECT_TRUE(holder->try_lock());
  EXPECT_FALSE(rival.try_lock());
  holder.reset();
  EXPECT_TRUE(rival.try_lock());
}

}  // namespace
}  // namespace quorvin::os
