#include "base/zip.h"

#include <zip.h>

#include <array>
#include <memory>

namespace quorvin::zip {
namespace {

// An entry made on Unix has its st_mode in the upper half of the external attributes.
constexpr int MODE_SHIFT = 16;
constexpr zip_uint32_t TYPE_BITS = 0170000;
constexpr zip_uint32_t REGULAR_FILE = 0100000;
constexpr zip_uint32_t OWNER_EXECUTES = 0100;

using Source = std::unique_ptr<zip_source_t, decltype(&zip_source_free)>;
using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using Member = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

[[noreturn]] void fail(zip_error_t* error) {
  throw Error(zip_error_strerror(error));
}

/// The bytes are not copied.
Source source_of(std::string_view bytes) {
  Source source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, nullptr), &zip_source_free);
  if (!source) throw std::bad_alloc();
  return source;
}

Archive open(const Source& source, int flags) {
  zip_error_t error;
  zip_error_init(&error);
  const std::unique_ptr<zip_error_t, decltype(&zip_error_fini)> finish(&error, &zip_error_fini);
  Archive archive(zip_open_from_source(source.get(), flags, &error), &zip_discard);
  if (!archive) fail(&error);
  zip_source_keep(source.get());  // The archive has taken one reference for itself.
  return archive;
}

/// Counts what really comes out, since the sizes that an archive states may lie.
std::string unpack(zip_t* archive, zip_uint64_t index, std::size_t limit) {
  const Member member(zip_fopen_index(archive, index, 0), &zip_fclose);
  if (!member) fail(zip_get_error(archive));

  std::string content;
  std::array<char, std::size_t{16} * 1024> buffer;
  while (const zip_int64_t count = zip_fread(member.get(), buffer.data(), buffer.size())) {
    if (count < 0) fail(zip_file_get_error(member.get()));
    content.append(buffer.data(), static_cast<std::size_t>(count));
    if (content.size() > limit) throw Error("The archive unpacks to too many bytes");
  }
  return content;
}

bool is_executable(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) < 0) return false;
  const zip_uint32_t mode = attributes >> MODE_SHIFT;
  return system == ZIP_OPSYS_UNIX && (mode & TYPE_BITS) == REGULAR_FILE && (mode & OWNER_EXECUTES) != 0;
}

void add(zip_t* archive, const Entry& entry) {
  Source content = source_of(entry.content);
  const zip_int64_t added = zip_file_add(archive, entry.name.c_str(), content.get(), ZIP_FL_OVERWRITE);
  if (added < 0) fail(zip_get_error(archive));
  static_cast<void>(content.release());  // The archive owns it now.

  const auto index = static_cast<zip_uint64_t>(added);
  const zip_uint32_t mode = REGULAR_FILE | (entry.executable ? 0755 : 0644);
  if (zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, 0) < 0 ||
      zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, mode << MODE_SHIFT) < 0) {
    fail(zip_get_error(archive));
  }
}

std::string bytes_of(const Source& source) {
  zip_stat_t status;
  if (zip_source_stat(source.get(), &status) < 0 || zip_source_open(source.get()) < 0) {
    fail(zip_source_error(source.get()));
  }
  std::string bytes(status.size, '\0');
  if (zip_source_read(source.get(), bytes.data(), bytes.size()) < 0) fail(zip_source_error(source.get()));
  return bytes;
}

}  // namespace

std::vector<Entry> read(std::string_view bytes, const Limits& limits) {
  if (bytes.empty()) throw Error("Not a zip archive");  // libzip would take it for a new one.
  const Archive archive = open(source_of(bytes), ZIP_RDONLY);
  const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(archive.get(), 0));
  if (count > limits.entries) throw Error("The archive has too many entries");

  std::vector<Entry> entries;
  std::size_t bytes_left = limits.unpacked_bytes;
  for (zip_uint64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (!name) fail(zip_get_error(archive.get()));
    if (std::string_view(name).ends_with('/')) continue;
    entries.push_back({name, unpack(archive.get(), index, bytes_left), is_executable(archive.get(), index)});
    bytes_left -= entries.back().content.size();
  }
  return entries;
}

std::string write(const std::vector<Entry>& entries) {
  // libzip writes nothing for no entries. An empty archive is the end record alone, with all its fields zero.
  if (entries.empty()) return "PK\5\6" + std::string(18, '\0');

  const Source target = source_of({});
  Archive archive = open(target, ZIP_TRUNCATE);
  for (const Entry& entry : entries) add(archive.get(), entry);
  if (zip_close(archive.get()) < 0) fail(zip_get_error(archive.get()));
  static_cast<void>(archive.release());  // Closing has freed it.
  return bytes_of(target);
}

}  // namespace quorvin::zip
