#include "core/logging/logger.h"
#include "core/logging/trace_context.h"
#include "support/testing.h"

namespace quorvin::test {
namespace {

/// Puts a sandbox around every test, so that none can forget it.
class SandboxPerTest final : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    sandbox_.emplace();
    core::current_context() = {};
    core::setup_logging();
  }

  void OnTestEnd(const testing::TestInfo&) override { sandbox_.reset(); }

  std::optional<Sandbox> sandbox_;
};

}  // namespace
}  // namespace quorvin::test

int main(int argc, char** argv) {
  quorvin::os::prepare_standard_streams();
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new quorvin::test::SandboxPerTest);
  return RUN_ALL_TESTS();
}
