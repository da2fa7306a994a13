#include "workspace/attachments/pdf.h"

#include <fmt/format.h>

#include "base/regex.h"
#include "base/text.h"
#include "os/process.h"

namespace quorvin::workspace {
namespace {

constexpr Duration TIMEOUT = 60s;

std::string failure_of(const os::RunResult& result) {
  if (result.timed_out()) return "mutool 超时";
  if (result.stopped()) return "已取消";
  static const Regex FIRST_ERROR("error: (.*\\S)");
  const auto error = FIRST_ERROR.search(result.errors);
  return error ? (*error)[1] : fmt::format("mutool 退出码 {}", result.exit_code);
}

}  // namespace

std::string pdf_text(const Path& file, const std::stop_token& stop) {
  const auto tool = os::find_program("mutool");
  if (!tool) throw std::runtime_error("未安装 mutool (MuPDF)");

  const auto result = os::run({.args = {to_utf8(*tool), "draw", "-q", "-F", "txt", to_utf8(fs::absolute(file))}},
                              {.timeout = TIMEOUT, .stop = stop});
  if (!result.ok()) throw std::runtime_error(failure_of(result));

  // A form feed on a line of its own ends each page.
  return text::replace_all(text::repair_utf8(result.output), "\f\n", "");
}

}  // namespace quorvin::workspace
