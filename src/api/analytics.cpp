#include "api/analytics.h"

namespace quorvin::api {
namespace {

using http::Request;

core::UsageQuery query_of(const Request& request) {
  return {.project_id = request.query("project_id").value_or(""),
          .start_date = request.query("start_date").value_or(""),
          .end_date = request.query("end_date").value_or(""),
          .display_currency = request.query("display_currency").value_or("")};
}

Json reply(const core::UsageQuery& query, const Json& data) {
  return {{"ok", true}, {"data", data}, {"currency", query.display_currency.empty() ? "USD" : query.display_currency}};
}

}  // namespace

void mount_analytics(http::RouteGroup router, core::UsageDb& usage) {
  router.get("/usage", [&](const Request& request) {
    const auto query = query_of(request);
    return reply(query, usage.get_usage_summary(query, request.stop));
  });

  router.get("/top-stats", [&](const Request& request) {
    const auto query = query_of(request);
    return reply(query, usage.get_top_stats(query, request.stop));
  });

  router.get("/timeline", [&](const Request& request) {
    const auto query = query_of(request);
    return reply(query, usage.get_timeline(query, request.query("granularity").value_or("day"), request.stop));
  });

  router.get("/global", [&](const Request& request) {
    const auto query = query_of(request);
    return reply(query, usage.get_global_usage(query, request.stop));
  });
}

}  // namespace quorvin::api
