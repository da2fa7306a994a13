#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "os/platform.h"

namespace quorvin::runtime {

enum class DependencyStatus { ok, missing, check_failed, version_too_low };

struct ProbeResult {
  bool ok() const { return status == DependencyStatus::ok; }

  DependencyStatus status = DependencyStatus::ok;
  std::string version;
  std::string error;
};

/// How to install something by hand: either a command or a page.
struct InstallHint {
  std::string label;
  std::string command;
  std::string url;
};

/// Something that this machine should have.
struct Dependency {
  std::string id;
  std::string name;
  bool required = false;
  std::string description;
  std::vector<InstallHint> install;
  std::string help_url;
};

struct RuntimeCheckReport {
  struct Entry {
    Dependency dependency;
    ProbeResult found;
  };

  /// False also for one that the report doesn't list.
  bool is_ok(std::string_view id) const;
  /// Those of the ids that are not ok.
  std::vector<std::string> missing_among(std::vector<std::string> ids) const;

  os::Platform platform;
  std::vector<Entry> entries;
};

void to_json(Json& json, const RuntimeCheckReport& report);

}  // namespace quorvin::runtime
