#include "support/sandbox.h"

#include <cstdlib>

#include "base/crypto.h"
#include "base/text.h"
#include "support/checkout.h"
#include "support/testing.h"

namespace quorvin::test {
namespace {

constexpr const char* DANGEROUS_PROGRAMS[] = {
    "claude", "docker", "docker-compose", "sudo", "npm",      "npx",       "apt-get", "apt",     "dnf", "yum",
    "brew",   "winget", "code",           "open", "xdg-open", "osascript", "zenity",  "kdialog", "yad", "systemctl",
};

const Sandbox* current = nullptr;

Path make_root() {
  std::string pattern = "/tmp/quorvin-test-XXXXXX";
  if (!mkdtemp(pattern.data())) os::throw_last_error(pattern);
  return fs::canonical(pattern);
}

void replace_environment(const os::Environment& environment) {
  for (const auto& [name, value] : os::current_environment()) os::set_env(name, std::nullopt);
  for (const auto& [name, value] : environment) os::set_env(name, value);
}

}  // namespace

Sandbox::Sandbox() : root_(make_root()) {
  for (const char* folder : {"bin", "calls", "home", "tmp"}) fs::create_directory(root_ / folder);
  for (const char* name : DANGEROUS_PROGRAMS) stand_in(name, "exit 1");
  replace_environment(environment());
  fs::current_path(root_);
  current = this;
}

// The environment stays as it is: the one from before is never safe to go back to.
Sandbox::~Sandbox() {
  current = nullptr;
  std::error_code ignored;
  fs::current_path(root_.parent_path(), ignored);
  fs::remove_all(root_, ignored);
}

os::Environment Sandbox::environment() const {
  const std::string nowhere = nowhere_.url();
  return {
      {"HOME", home()},
      {"TMPDIR", root_ / "tmp"},
      {"PATH", (root_ / "bin").string() + ":/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"CLAUDE_CLI_PATH", root_ / "bin/claude"},
      {"QUORVIN_TEST_SYSTEM_ROOT", system_root()},
      {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
      {"GIT_CEILING_DIRECTORIES", root_.parent_path()},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"ANTHROPIC_BASE_URL", nowhere},
      {"CLOUD_BASE_URL", nowhere},
      {"DELVARE_EXCHANGE_RATE_HOST", nowhere},
      {"DELVARE_PRICE_LIST_HOST", nowhere},
      {"http_proxy", nowhere},
      {"https_proxy", nowhere},
      {"no_proxy", "127.0.0.1,localhost"},
      {"TSAN_OPTIONS", "halt_on_error=1"},
      {"UBSAN_OPTIONS", "print_stacktrace=1"},
  };
}

std::string Sandbox::app_log() const {
  return files::try_read_text(log_dir() / "app.log").value_or("");
}

Path Sandbox::installation() const {
  const Path folder = root_ / "app";
  if (fs::exists(folder / "server")) return folder;
  fs::copy(source_dir() / "data", folder, fs::copy_options::recursive | fs::copy_options::skip_existing);
  link_or_copy(build_dir() / "dist/backend-dist/server", folder / "server");
  return folder;
}

Path Sandbox::stand_in(const std::string& name, std::string_view script) const {
  // Each argument ends in U+001F and each call in U+001E. One write keeps parallel calls apart.
  const Path program = root_ / "bin" / name;
  const std::string record =
      fmt::format("call=; for argument; do call=\"$call$argument\x1f\"; done; printf '%s\x1e' \"$call\" >>'{}'",
                  root_ / "calls" / name);
  const Path fresh = root_ / "tmp" / ("stand-in-" + name);
  os::append_to_file(fresh, "#!/bin/sh\n" + record + "\n" + std::string(script) + "\n");
  fs::permissions(fresh, static_cast<fs::perms>(0755));
  fs::rename(fresh, program);
  return program;
}

std::vector<std::vector<std::string>> Sandbox::calls(const std::string& name) const {
  const auto split_terminated = [](std::string_view text, std::string_view terminator) {
    auto pieces = text::split(text, terminator);
    pieces.pop_back();
    return pieces;
  };
  std::vector<std::vector<std::string>> found;
  for (const auto& call : split_terminated(files::try_read_text(root_ / "calls" / name).value_or(""), "\x1e")) {
    found.push_back(split_terminated(call, "\x1f"));
  }
  return found;
}

core::Project Sandbox::add_project(const std::string& name) const {
  const std::string id = random_hex(8);
  const Path folder = root_ / "projects" / (name + "-" + id);
  fs::create_directories(folder);
  core::ProjectRegistry registry;
  registry.update([&](Json& records) {
    records[id] = {{"name", name}, {"description", ""}, {"path", folder}, {"mode", "create"}};
  });
  return *registry.get_project(id);
}

const Sandbox& sandbox() {
  if (!current) throw std::logic_error("no sandbox exists outside a test");
  return *current;
}

}  // namespace quorvin::test
