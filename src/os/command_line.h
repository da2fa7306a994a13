#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// Windows hands a child one text, which the child splits into arguments itself.
namespace quorvin::os {

/// The text that the C runtime splits into exactly these arguments.
std::string windows_command_line(std::span<const std::string> args);

/// What follows "cmd.exe" to run the .cmd or .bat file args[0], such that no argument is read as a command or a
/// variable. Throws std::system_error for an argument with a line break, which can't be passed that way.
std::string batch_command_line(std::span<const std::string> args);

/// The arguments that the C runtime reads from a command line, the program first: the inverse of
/// windows_command_line(). Runtimes since 2008 read "" within quotes as one quote, which batch_command_line() uses.
std::vector<std::string> split_command_line(std::string_view line);

/// This program's arguments in UTF-8. Windows hands them to main() in its narrow code page, which may be another.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace quorvin::os
