#include "os/command_line.h"

#include <system_error>

namespace quorvin::os {
namespace {

enum class Reader { c_runtime, command_shell };

std::string quoted(const std::string& argument, Reader reader) {
  std::string text = "\"";
  std::size_t backslashes = 0;  // They are special only before a quote.
  for (const char c : argument) {
    if (c == '"') {
      text.append(backslashes, '\\');
      text += reader == Reader::c_runtime ? '\\' : '"';  // The shell would take \" for the end of the quotation.
    } else if (c == '%' && reader == Reader::command_shell) {
      text += "%%cd:~,";  // With the "%" that follows, an empty slice of %cd%: it keeps a name from being expanded.
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    text += c;
  }
  return text.append(backslashes, '\\') + '"';
}

}  // namespace

std::string windows_command_line(std::span<const std::string> args) {
  std::string line;
  for (const auto& argument : args) {
    if (!line.empty()) line += ' ';
    const bool plain = !argument.empty() && argument.find_first_of(" \t\n\v\"") == argument.npos;
    line += plain ? argument : quoted(argument, Reader::c_runtime);
  }
  return line;
}

std::string batch_command_line(std::span<const std::string> args) {
  std::string line;
  for (const auto& argument : args) {
    if (argument.find_first_of("\r\n") != argument.npos) {
      throw std::system_error(make_error_code(std::errc::invalid_argument), args[0] + ": line break in an argument");
    }
    if (!line.empty()) line += ' ';
    line += quoted(argument, Reader::command_shell);
  }
  return "/d /e:on /v:off /s /c \"" + line + '"';
}

}  // namespace quorvin::os
