#include "pipeline/verification/checks/check.h"

#include "core/ports/allocation.h"
#include "pipeline/verification/plan_documents.h"
#include "runtime/containers/docker.h"

namespace quorvin::pipeline {

bool Check::skip_without(const Path& file) {
  if (files::exists(file)) return false;
  skip(fmt::format("{} 不存在", file.filename()));
  return true;
}

os::RunResult Check::run(os::Command command, Duration limit) const {
  auto outcome = os::run(std::move(command), {.timeout = limit, .stop = stop});
  if (outcome.stopped()) throw std::runtime_error(INTERRUPTED);
  outcome.output = text::repair_utf8(outcome.output);
  outcome.errors = text::repair_utf8(outcome.errors);
  return outcome;
}

Path Check::compose_file() const {
  return runtime::compose_file(project_dir);
}

Json Check::allocated_ports() const {
  const Path file = core::allocated_ports_path(project_dir);
  if (!files::exists(file)) return Json::object();
  return expect_object(read_strict_json(file), "allocated-ports.json");
}

std::string timed_out_after(Duration limit) {
  return fmt::format("执行超时（超过 {} 秒）", limit / 1s);
}

}  // namespace quorvin::pipeline
