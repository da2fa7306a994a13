#include <cstdio>
#include <cstdlib>

#include "desktop/failing_as.h"
#include "desktop/host.h"

namespace {

using namespace quorvin::desktop;

constexpr const char* BUILD_FAILURE = "failed to build velum app";

/// The program has no console of its own, so what ends it goes to the host's log as well.
void report(const AppFolders& folders, const std::string& message) {
  HostLogger(folders.host_log()).error(message);
  std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const AppFolders folders = AppFolders::of_this_system();
  try {
    const auto shell = failing_as(BUILD_FAILURE, [&] {
      return make_qt_shell(argc, argv, [&](const std::string& cause) {
        report(folders, std::string(BUILD_FAILURE) + ": " + cause);
        std::_Exit(EXIT_FAILURE);  // Qt is half started, and nothing of ours runs yet.
      });
    });
    const Host host(*shell, folders);
    shell->run();
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    report(folders, error.what());
    return EXIT_FAILURE;
  }
}
