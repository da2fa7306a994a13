#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvin {

/// From the system's secure source.
std::string random_bytes(std::size_t count);
/// That many random lower-case hexadecimal digits: the stuff that ids are made of.
std::string random_hex(std::size_t digits);
/// Version 4, in its form of 36 characters.
std::string random_uuid();

std::string sha256_hex(std::string_view bytes);

std::string encode_base64(std::string_view bytes);
/// Line breaks and blanks are skipped; none for anything else that is not Base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace quorvin
