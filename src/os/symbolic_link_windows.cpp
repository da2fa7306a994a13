#include "os/symbolic_link.h"

#include "os/native_windows.h"

#include <winioctl.h>

#include <array>
#include <cstring>

namespace quorvin::os {
namespace {

/// How REPARSE_DATA_BUFFER, which only the driver kit declares, begins for a symbolic link. The names follow.
struct SymbolicLinkHeader {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_name_offset;
  USHORT substitute_name_length;
  USHORT print_name_offset;
  USHORT print_name_length;
  ULONG flags;
};

}  // namespace

std::optional<Path> symbolic_link_target(const Path& path) {
  const Handle link(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  std::array<std::byte, MAXIMUM_REPARSE_DATA_BUFFER_SIZE> data;
  DWORD size = 0;
  if (!link || !DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                static_cast<DWORD>(data.size()), &size, nullptr)) {
    return std::nullopt;
  }
  SymbolicLinkHeader header;
  std::memcpy(&header, data.data(), sizeof header);
  if (size < sizeof header || header.tag != IO_REPARSE_TAG_SYMLINK) return std::nullopt;

  const auto name = [&](USHORT offset, USHORT length) {
    std::wstring text(std::min<std::size_t>(length, size - sizeof header - offset) / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data() + sizeof header + offset, text.size() * sizeof(wchar_t));
    return text;
  };
  std::wstring target = name(header.print_name_offset, header.print_name_length);
  if (target.empty()) {
    // The name that the system substitutes is in its own form, such as \??\C:\folder.
    target = name(header.substitute_name_offset, header.substitute_name_length);
    if (target.starts_with(LR"(\??\)")) target.erase(0, 4);
  }
  return Path(target);
}

}  // namespace quorvin::os
