#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace quorvin::test {

/// Makes the sandbox's `docker` one whose daemon runs, and whose commands succeed in silence until told otherwise. It
/// may be told so while a server runs.
class FakeDocker {
 public:
  static constexpr const char* VERSION = "Docker version 27.0.1, build 0000000";

  FakeDocker();

  /// A shell script for one sub-command: "info", "--version", "images", "image", or compose's "build", "up", "ps",
  /// "logs", "stop" and "down". It gets the arguments that follow. In it, `await NAME` waits for open(NAME).
  void on(std::string_view sub_command, std::string_view script) const;
  void open(std::string_view gate) const;

  /// What `compose ps` prints: objects such as {"Service": "web", "Name": "demo-web-1", "State": "running"}.
  void list_containers(const Json& containers) const;
  /// What `images` prints: names such as "demo-web:latest".
  void list_images(const std::vector<std::string>& images) const;

  /// Each call so far as one line, without compose's "-f FILE": "compose up -d".
  std::vector<std::string> commands() const;

 private:
  void print_lines(std::string_view sub_command, const std::vector<std::string>& lines) const;

  const Path folder_;
};

}  // namespace quorvin::test
