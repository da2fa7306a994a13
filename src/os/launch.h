#pragma once

#include <string>

#include "os/process.h"

// Programs that are meant to outlive the call, and this process. Nobody waits for them, and they leave no zombie. Both
// functions throw as Process does when the program can't be started.
namespace quorvin::os {

/// Takes the command's arguments, folder and environment. The program reads and writes the null device.
void launch_detached(const Command& command);

/// Has the system open a link, a file, a folder or, on Windows, a registered application.
void open_with_default_handler(const std::string& target);

}  // namespace quorvin::os
