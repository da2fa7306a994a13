#include "workspace/product/outcome.h"

#include "base/json.h"
#include "core/logging/logger.h"

namespace quorvin::workspace {
namespace {

constexpr core::Logger logger("backend.services.product_ops");

std::string_view kind_of(const std::exception& error) {
  if (dynamic_cast<const json::ParseError*>(&error)) return "ParseError";
  return dynamic_cast<const std::system_error*>(&error) ? "FileError" : "Error";
}

}  // namespace

std::string outcome_of(std::string_view action, const std::function<std::string()>& operation) {
  try {
    return operation();
  } catch (const std::exception& error) {
    logger.error("{}失败: {}", action, error.what());
    return fmt::format("❌ {}失败: {}: {}", action, kind_of(error), error.what());
  }
}

}  // namespace quorvin::workspace
