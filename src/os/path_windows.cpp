#include "os/path.h"

#include "os/environment.h"
#include "os/native_windows.h"

namespace quorvin {

Path to_path(std::string_view utf8) {
  return os::widen(utf8);
}

std::string to_utf8(const Path& path) {
  return os::narrow(path.native());
}

namespace os {

Path home_dir() {
  if (const auto profile = get_env("USERPROFILE")) return to_path(*profile);
  return to_path(get_env("HOMEDRIVE").value_or("C:") + get_env("HOMEPATH").value_or("\\"));
}

Path temp_dir() {
  std::wstring folder(MAX_PATH + 1, L'\0');
  folder.resize(GetTempPathW(static_cast<DWORD>(folder.size()), folder.data()));
  return Path(folder).parent_path();  // It ends in a separator.
}

Path executable_path() {
  std::wstring path(32'768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

bool is_executable_file(const Path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

}  // namespace os
}  // namespace quorvin
