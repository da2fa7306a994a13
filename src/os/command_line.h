#pragma once

#include <span>
#include <string>

// Windows hands a child one text, which the child splits into arguments itself.
namespace quorvin::os {

/// The text that the C runtime splits into exactly these arguments.
std::string windows_command_line(std::span<const std::string> args);

/// What follows "cmd.exe" to run the .cmd or .bat file args[0], such that no argument is read as a command or a
/// variable. Throws std::system_error for an argument with a line break, which can't be passed that way.
std::string batch_command_line(std::span<const std::string> args);

}  // namespace quorvin::os
