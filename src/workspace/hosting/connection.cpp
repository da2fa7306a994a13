#include "workspace/hosting/connection.h"

#include <algorithm>

#include "base/time.h"

namespace quorvin::workspace {
namespace {

constexpr std::pair<const char*, std::string HostingConnection::*> FIELDS[] = {
    {"id", &HostingConnection::id},
    {"platform", &HostingConnection::platform},
    {"username", &HostingConnection::username},
    {"avatar_url", &HostingConnection::avatar_url},
    {"access_token", &HostingConnection::access_token},
    {"refresh_token", &HostingConnection::refresh_token},
    {"expires_at", &HostingConnection::expires_at},
    {"created_at", &HostingConnection::created_at},
};

/// A century; much more would overflow the clock.
constexpr double MAX_LIFETIME_SECONDS = 100 * 365 * 86'400.0;

}  // namespace

HostingConnection HostingConnection::read(const Json& record) {
  HostingConnection connection;
  for (const auto& [key, field] : FIELDS) connection.*field = json::display(record, key);
  return connection;
}

Json HostingConnection::record() const {
  Json stored;
  for (const auto& [key, field] : FIELDS) stored[key] = this->*field;
  return stored;
}

Json HostingConnection::identity() const {
  return {{"id", id}, {"platform", platform}, {"username", username}, {"avatar_url", avatar_url}};
}

Json HostingConnection::summary() const {
  Json shown = identity();
  shown["created_at"] = created_at;
  shown["expires_at"] = expires_at;
  return shown;
}

void HostingConnection::accept(const Json& grant) {
  access_token = json::text(grant, "access_token");
  if (access_token.empty()) throw std::runtime_error("未返回 access_token");
  if (json::is_set(grant, "refresh_token")) refresh_token = json::text(grant, "refresh_token");
  if (const double lifetime = json::number(grant, "expires_in"); lifetime != 0) {
    const auto seconds = static_cast<std::int64_t>(std::clamp(lifetime, -MAX_LIFETIME_SECONDS, MAX_LIFETIME_SECONDS));
    expires_at = time::utc_iso(time::now() + std::chrono::seconds(seconds));
  }
}

}  // namespace quorvin::workspace
