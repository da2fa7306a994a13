#include "runtime/machine_model.h"

#include "base/files.h"
#include "base/text.h"
#include "os/process.h"

namespace quorvin::runtime {
namespace {

constexpr Duration QUERY_TIMEOUT = 3s;

std::string ask(std::vector<std::string> args, const std::stop_token& stop) {
  try {
    const auto result = os::run({.args = std::move(args)}, {.timeout = QUERY_TIMEOUT, .stop = stop});
    return result.ok() ? text::repair_utf8(result.output) : "";
  } catch (const std::system_error&) {
    return "";
  }
}

}  // namespace

std::string machine_model(const std::stop_token& stop, os::Platform platform) {
  if (platform == os::Platform::macos) return text::trim(ask({"sysctl", "-n", "hw.model"}, stop));
  if (platform == os::Platform::linux) {
    return text::trim(files::try_read_text("/sys/class/dmi/id/product_name").value_or(""));
  }
  constexpr std::string_view LABEL = "Name=";
  for (const std::string& line : text::lines(ask({"wmic", "csproduct", "get", "name", "/value"}, stop))) {
    if (line.starts_with(LABEL)) return text::trim(line.substr(LABEL.size()));
  }
  return "";
}

}  // namespace quorvin::runtime
