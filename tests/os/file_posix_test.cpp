#include <sys/resource.h>

#include <csignal>

#include "os/file.h"
#include "support/testing.h"

namespace quorvin::os {
namespace {

TEST(File, ReplacingKeepsTheModeUnlessTheFileIsASecret) {
  replace_file("real/secret", "old", Access::owner_only);
  EXPECT_TRUE(test::is_owner_only("real/secret"));
  fs::permissions("real/secret", static_cast<fs::perms>(0640));
  fs::create_symlink("real/secret", "link");

  replace_file("link", "new", Access::owner_only);

  EXPECT_EQ(read_file("real/secret"), "new");
  EXPECT_EQ(fs::status("real/secret").permissions(), static_cast<fs::perms>(0640));

  replace_file("link", "newer", Access::secret);
  EXPECT_EQ(read_file("real/secret"), "newer");
  EXPECT_TRUE(test::is_owner_only("real/secret"));
}

TEST(File, AWriteThatFailsHalfWayLeavesTheOldContentAndNoLitter) {
  replace_file("store/data", "old");
  rlimit original{};
  getrlimit(RLIMIT_FSIZE, &original);
  const rlimit nearly_full{1 << 20, original.rlim_max};
  std::signal(SIGXFSZ, SIG_IGN);

  setrlimit(RLIMIT_FSIZE, &nearly_full);
  EXPECT_THROW(replace_file("store/data", std::string(2 << 20, 'x')), std::system_error);
  setrlimit(RLIMIT_FSIZE, &original);

  EXPECT_EQ(read_file("store/data"), "old");
  EXPECT_THAT(files::list("store"), ElementsAre("store/data"));
}

}  // namespace
}  // namespace quorvin::os
