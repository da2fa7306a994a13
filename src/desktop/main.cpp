#include <cstdio>
#include <cstdlib>

#include "desktop/failing_as.h"
#include "desktop/host.h"

int main(int argc, char** argv) {
  using namespace quorvin::desktop;
  try {
    const auto shell = failing_as("failed to build velum app", [&] { return make_qt_shell(argc, argv); });
    const Host host(*shell, AppFolders::of_this_system());
    shell->run();
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return EXIT_FAILURE;
  }
}
