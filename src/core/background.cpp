#include "core/background.h"

#include "core/logging/logger.h"
#include "core/logging/trace_context.h"

namespace quorvin::core {
namespace {

constexpr Logger logger("backend.background");

}  // namespace

std::stop_source BackgroundTasks::start(std::string name, ThreadGroup::Work work) {
  return threads_.spawn(
      [name = std::move(name), work = std::move(work), context = current_context()](std::stop_token stop) {
        current_context() = context;
        try {
          work(std::move(stop));
        } catch (const std::exception& error) {
          logger.exception(error, "后台任务异常: {}", name);
        }
      });
}

}  // namespace quorvin::core
