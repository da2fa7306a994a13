#include "os/command_line.h"

#include "os/native_windows.h"

namespace quorvin::os {

std::vector<std::string> program_arguments(int, char**) {
  return split_command_line(narrow(GetCommandLineW()));
}

}  // namespace quorvin::os
