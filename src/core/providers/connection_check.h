#pragma once

#include "core/providers/instances.h"
#include "os/wait.h"

// Tries a model endpoint by having the coding CLI say "hi" to it. Every failure is a reply {"ok": false, "error"}, and
// neither a reply nor a log line holds the key.
namespace quorvin::core {

struct ConnectionSettings {
  std::string model;
  std::string key;
  std::string base_url;
};

struct ConnectionTestOptions {
  std::stop_token stop;
  Duration timeout = 30s;
};

Json test_provider_connection(const Config& config, std::string_view id, const ConnectionTestOptions& options = {});
Json test_config_connection(const ConnectionSettings& settings, const ConnectionTestOptions& options = {});

}  // namespace quorvin::core
