// The main() of the os layer's tests where no other layer is built, as on Windows. Each test works in a folder of its
// own, whose name is not ASCII.

#include <atomic>

#include "os/platform.h"
#include "support/portable_testing.h"

namespace quorvin::test {
namespace {

class FolderPerTest final : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    static std::atomic<int> serial;
    folder_ =
        os::temp_dir() / to_path("quorvin-测试-" + std::to_string(os::own_pid()) + "-" + std::to_string(++serial));
    fs::create_directories(folder_);
    fs::current_path(folder_);
  }

  void OnTestEnd(const testing::TestInfo&) override {
    std::error_code ignored;
    fs::current_path(folder_.parent_path(), ignored);
    fs::remove_all(folder_, ignored);
  }

  Path folder_;
};

}  // namespace
}  // namespace quorvin::test

int main(int argc, char** argv) {
  quorvin::os::prepare_standard_streams();
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new quorvin::test::FolderPerTest);
  return RUN_ALL_TESTS();
}
