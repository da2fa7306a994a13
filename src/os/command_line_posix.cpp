#include "os/command_line.h"

namespace quorvin::os {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

}  // namespace quorvin::os
