#pragma once

#include <string>

#include "base/json.h"

namespace quorvin::workspace {

/// A connected account of a hosting platform.
struct HostingConnection {
  static HostingConnection read(const Json& record);

  /// For config.yaml alone: it holds the tokens.
  Json record() const;
  /// {"id", "platform", "username", "avatar_url"}
  Json identity() const;
  /// The identity with its times.
  Json summary() const;

  /// Takes over what a reply of the token endpoint brings, and keeps the rest.
  void accept(const Json& grant);

  std::string id;
  std::string platform;
  std::string username;
  std::string avatar_url;
  std::string access_token;
  std::string refresh_token;
  std::string expires_at;  ///< Empty when unknown. Nothing acts on it.
  std::string created_at;
};

}  // namespace quorvin::workspace
