#include "api/quality_errors.h"

#include "core/logging/logger.h"
#include "quality/refusal.h"

namespace quorvin::api {
namespace {

constexpr core::Logger logger("backend.api");

}  // namespace

http::Handler telling_failures(http::Handler handler) {
  return [handler = std::move(handler)](const http::Request& request) {
    try {
      return handler(request);
    } catch (const http::Error&) {
      throw;
    } catch (const quality::NotFound& missing) {
      throw http::Error(404, missing.what());
    } catch (const quality::Refused& refused) {
      throw http::Error(400, refused.what());
    } catch (const std::exception& error) {
      logger.exception(error, "{} {} 失败", request.method, request.path);
      throw http::Error(500, error.what());
    }
  };
}

}  // namespace quorvin::api
