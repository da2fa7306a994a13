#include "os/command_line.h"

#include <algorithm>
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

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

/// Quotes may enclose blanks in the program's name, which knows no other escape.
std::string read_program(std::string_view line, std::size_t& at) {
  std::string program;
  for (bool quoted = false; at < line.size() && (quoted || !is_blank(line[at])); ++at) {
    if (line[at] == '"') {
      quoted = !quoted;
    } else {
      program += line[at];
    }
  }
  return program;
}

std::string read_argument(std::string_view line, std::size_t& at) {
  std::string argument;
  for (bool quoted = false; at < line.size() && (quoted || !is_blank(line[at]));) {
    const std::size_t backslashes = std::min(line.find_first_not_of('\\', at), line.size()) - at;
    at += backslashes;
    if (at < line.size() && line[at] == '"') {
      argument.append(backslashes / 2, '\\');
      if (backslashes % 2 == 1 || (quoted && line.substr(at, 2) == "\"\"")) {
        argument += '"';
        at += backslashes % 2 == 1 ? 1 : 2;
      } else {
        quoted = !quoted;
        ++at;
      }
    } else {
      argument.append(backslashes, '\\');
      if (at < line.size() && (quoted || !is_blank(line[at]))) argument += line[at++];
    }
  }
  return argument;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::size_t at = 0;
  std::vector<std::string> args{read_program(line, at)};
  for (;;) {
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at == line.size()) return args;
    args.push_back(read_argument(line, at));
  }
}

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
