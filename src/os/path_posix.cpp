#include "os/path.h"

#include <pwd.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <array>

#include "os/environment.h"

namespace quorvin {

Path to_path(std::string_view utf8) {
  return utf8;
}

std::string to_utf8(const Path& path) {
  return path.native();
}

namespace os {

Path home_dir() {
  if (const auto home = get_env("HOME").value_or(""); !home.empty()) return home;
  std::array<char, 4096> texts;
  passwd entry{};
  passwd* found = nullptr;
  getpwuid_r(getuid(), &entry, texts.data(), texts.size(), &found);
  return found ? found->pw_dir : "/";
}

Path temp_dir() {
  std::error_code error;
  const Path folder = fs::temp_directory_path(error);
  return error ? "/tmp" : folder;
}

Path executable_path() {
#ifdef __APPLE__
  std::array<char, 4096> path{};
  uint32_t size = path.size();
  _NSGetExecutablePath(path.data(), &size);
  return fs::canonical(path.data());
#else
  return fs::read_symlink("/proc/self/exe");
#endif
}

bool is_executable_file(const Path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored) && access(path.c_str(), X_OK) == 0;
}

}  // namespace os
}  // namespace quorvin
