#include "pipeline/verification/curl_probe.h"

#include "base/text.h"
#include "os/process.h"

namespace quorvin::pipeline {
namespace {

constexpr const char* NULL_DEVICE = os::PLATFORM == os::Platform::windows ? "NUL" : "/dev/null";

os::RunResult run_curl(const CurlProbe& probe, std::vector<std::string> args, const std::stop_token& stop) {
  if (!probe.can_be_sent()) return {};
  args.insert(args.begin(), "curl");
  args.push_back(probe.url);
  return os::run({.args = std::move(args)}, {.stop = stop});
}

std::vector<std::string> with_method_and_limit(const CurlProbe& probe, std::vector<std::string> options) {
  if (probe.method) options.insert(options.end(), {"-X", *probe.method});
  options.insert(options.end(), {"-m", std::to_string(probe.limit.count())});
  return options;
}

int status_in(std::string_view printed) {
  return static_cast<int>(text::parse_integer(printed).value_or(0));
}

}  // namespace

int CurlProbe::status(const std::stop_token& stop) const {
  const auto curl =
      run_curl(*this, with_method_and_limit(*this, {"-s", "-o", NULL_DEVICE, "-w", "%{http_code}"}), stop);
  return curl.ok() ? status_in(curl.output) : 0;
}

bool CurlProbe::succeeds(const std::stop_token& stop) const {
  auto options = with_method_and_limit(*this, {"-sf"});
  options.insert(options.end(), {"-o", NULL_DEVICE});
  return run_curl(*this, std::move(options), stop).ok();
}

CurlProbe::Answer CurlProbe::fetch(const std::stop_token& stop) const {
  const auto curl = run_curl(*this, with_method_and_limit(*this, {"-s", "-w", "\\n%{http_code}"}), stop);
  if (!curl.ok()) return {.failure = text::repair_utf8(curl.errors)};

  const std::string printed = text::trim(text::repair_utf8(curl.output));
  const auto body_end = printed.rfind('\n');
  if (body_end == printed.npos) return {.status = status_in(printed)};
  return {.status = status_in(printed.substr(body_end)), .body = printed.substr(0, body_end)};
}

}  // namespace quorvin::pipeline
